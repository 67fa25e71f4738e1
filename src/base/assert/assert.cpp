/*
 * Turns a failed assertion into a readable report and then ends the failing path. The recorded
 * sub-conditions are searched for the first false one, and its index selects the matching piece of
 * the stringized condition, so records and pieces must stay in the same order. The report goes to
 * standard error before the code either throws or aborts.
 */
#include "base/assert/assert.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/system/panic.hpp"

namespace telka::basas {

// An empty list counts as holding.
bool expression_list::result() const {
  for (auto const* e : records_) {
    if (!e->result()) return false;
  }
  return true;
}

// When nothing failed, the record is null and the index is one past the last.
std::pair<expression const*, std::int32_t> expression_list::failure_expression() const {
  for (std::size_t i = 0; i < records_.size(); ++i) {
    if (!records_[i]->result()) return {records_[i], static_cast<std::int32_t>(i)};
  }
  return {nullptr, static_cast<std::int32_t>(records_.size())};
}

namespace {
// The cast matters: isspace is undefined for negative char values.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}
} // namespace

// The pieces are views into condition and live no longer than it does. "a == b &&
// telka::basas::decomposer{} <= c < d" gives "a == b" and "c < d".
std::vector<std::string_view> split_compound_expression(std::string_view condition) {
  std::vector<std::string_view> pieces;
  if (condition.empty()) return pieces;
  static std::regex const separator(R"((\&\&\s*telka::basas::decomposer\{\}\s*<=))", std::regex::ECMAScript);
  auto position = condition.begin();
  std::match_results<std::string_view::const_iterator> match;
  while (std::regex_search(position, condition.end(), match, separator)) {
    pieces.push_back(trim(std::string_view(position, match[1].first)));
    position = match[1].second;
    // A separator at the very end yields no empty last piece.
    if (position == condition.end()) return pieces;
  }
  pieces.push_back(trim(std::string_view(position, condition.end())));
  return pieces;
}

bool handle_assert(std::ostream& out, expression_list const& list, std::string_view condition,
                   std::string_view source_path, int line, std::string_view detail) {
  if (list.result()) return true;
  out << source_path << ':' << line << " assertion failure: ";
  auto [record, index] = list.failure_expression();
  auto pieces = split_compound_expression(condition);
  // With fewer pieces than records, the whole condition is printed instead, without operand
  // values.
  if (static_cast<std::size_t>(index) < pieces.size()) {
    out << pieces[index];
    if (record->is_binary()) {
      out << " evaluated to ";
      record->write(out);
    }
  } else {
    out << condition;
  }
  if (!detail.empty()) out << " detail: " << detail;
  return false;
}

void fail_assert(expression_list const& list, std::string_view condition, char const* file, int line,
                 std::string_view detail) {
  std::ostringstream text;
  auto path = bassy::source_path_of(file);
  handle_assert(text, list, condition, path, line, detail);
  auto message = text.str();
  // One line per failure: recovered failures follow each other on stderr.
  std::cerr << message << '\n';
  std::cerr.flush();
  // A closed stderr must not keep later reports from being attempted.
  std::cerr.clear();
  if (bassy::is_panic_recoverable()) {
    // The error response carries the text from "assertion failure: " on.
    throw bassy::panic_error(message.substr(path.size() + 1 + std::to_string(line).size() + 1));
  }
  std::abort();
}

} // namespace telka::basas
