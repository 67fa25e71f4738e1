#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

namespace telka::basas {

// One sub-condition of an assertion, able to print its operands.
class expression {
public:
  virtual ~expression() = default;
  virtual bool result() const = 0;
  virtual bool is_binary() const = 0;
  virtual std::ostream& write(std::ostream& out) const = 0;
};

template <class L, class R>
class binary_expression;

template <class L, class R>
class binary_expression<L const&, R const&> final : public expression {
public:
  binary_expression(bool result, L const& left, std::string_view op, R const& right)
      : result_(result), left_(&left), op_(op), right_(&right) {}
  bool result() const override { return result_; }
  bool is_binary() const override { return true; }
  std::ostream& write(std::ostream& out) const override {
    return out << *left_ << ' ' << op_ << ' ' << *right_;
  }

private:
  bool result_;
  L const* left_;
  std::string_view op_;
  R const* right_;
};

// The left operand of a sub-condition, captured by "decomposer{} <= left".
template <class L>
struct captured_left {
  L const& left;
  template <class R> binary_expression<L const&, R const&> operator==(R const& r) const { return {left == r, left, "==", r}; }
  template <class R> binary_expression<L const&, R const&> operator!=(R const& r) const { return {left != r, left, "!=", r}; }
  template <class R> binary_expression<L const&, R const&> operator<(R const& r) const { return {left < r, left, "<", r}; }
  template <class R> binary_expression<L const&, R const&> operator<=(R const& r) const { return {left <= r, left, "<=", r}; }
  template <class R> binary_expression<L const&, R const&> operator>(R const& r) const { return {left > r, left, ">", r}; }
  template <class R> binary_expression<L const&, R const&> operator>=(R const& r) const { return {left >= r, left, ">=", r}; }
};

struct decomposer {};

template <class L>
captured_left<L> operator<=(decomposer, L const& left) {
  return {left};
}

class expression_list {
public:
  expression_list&& operator&&(expression const& e) && {
    records_.push_back(&e);
    return std::move(*this);
  }
  bool result() const;
  std::pair<expression const*, std::int32_t> failure_expression() const;

private:
  std::vector<expression const*> records_;
};

std::vector<std::string_view> split_compound_expression(std::string_view condition);

// Returns true, writing nothing, when every sub-condition holds; otherwise
// writes the failure text (position, condition piece, operand values) to out.
bool handle_assert(std::ostream& out, expression_list const& list, std::string_view condition,
                   std::string_view source_path, int line, std::string_view detail);

// The failure path of TELKA_ASSERT: writes the text to standard error, then
// throws panic_error inside a recovery scope and aborts outside one.
[[noreturn]] void fail_assert(expression_list const& list, std::string_view condition, char const* file,
                              int line, std::string_view detail);

// Called within the full expression that builds the list: the records point
// at operands and temporaries that live only until that expression ends.
inline void check_assert(expression_list const& list, std::string_view condition, char const* file, int line,
                         std::string_view detail) {
  if (!list.result()) fail_assert(list, condition, file, line, detail);
}

} // namespace telka::basas

// Several sub-conditions are chained as
// TELKA_ASSERT(a == b && telka::basas::decomposer{} <= c < d). The decomposer
// binds to the left operand before the comparison does, which is the point:
// the warning about that precedence is silenced inside the macro.
#define TELKA_ASSERT_DETAIL(detail, ...)                                                              \
  do {                                                                                                \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wparentheses\"")                \
    ::telka::basas::check_assert(                                                                     \
        ::telka::basas::expression_list{} && ::telka::basas::decomposer{} <= __VA_ARGS__, #__VA_ARGS__, \
        __FILE__, __LINE__, (detail));                                                                \
    _Pragma("GCC diagnostic pop")                                                                     \
  } while (false)

#define TELKA_ASSERT(...) TELKA_ASSERT_DETAIL(std::string_view{}, __VA_ARGS__)
