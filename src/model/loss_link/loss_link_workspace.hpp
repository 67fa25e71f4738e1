#pragma once

namespace telka::mdll {

// What a loss link computes once per predictor point and shares between its
// derivative operations. Made by the link, owned by the caller (one per
// evaluation state).
class loss_link_workspace {
public:
  virtual ~loss_link_workspace() = default;
};

} // namespace telka::mdll
