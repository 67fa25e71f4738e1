#pragma once

namespace telka::srzb {

// A polymorphic base that derives from this tag marks its hierarchy as
// archivable through pointers to the base (class id, then the object).
class serializable_tag {};

} // namespace telka::srzb
