// What scripts/check-coroutines.py must find, and what it must let pass: each line it must
// report says so (`finds: rule`); every other line must stay unreported. This file is only
// read by the checker, never built, so it may hold the forms that g++ 12 gets wrong.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quire/rt/runtime.hpp"
#include "quire/rt/spawn.hpp"

namespace forms {

using quire::rt::Task;

struct Row {  // an aggregate whose destructor runs code
  std::string name;
  int size = 0;
};
struct Pair {  // an aggregate with nothing to destroy
  int a = 0;
  int b = 0;
};
struct Built {  // not an aggregate: built by its constructor
  explicit Built(std::string n) : name(std::move(n)) {}
  std::string name;
};
struct Holder {  // an aggregate holding one
  Row row;
};
struct Named : Row {  // an aggregate whose base has the destructor
  int extra = 0;
};

Row make_row();
Task<int> take_row(Row row);
Task<int> take_named(Named named);
Task<int> take_pair(Pair pair);
Task<int> take_built(Built built);
Task<int> take_text(std::string text);
Task<int> take_call(std::function<int()> f);
Task<std::string> fetch();
Task<void> pause();
int use(const Row& row, int n);
void keep_handler(std::function<Task<void>()> handler);

Task<int> unsafe_forms(std::shared_ptr<int> shared, std::string text) {
  int n = co_await take_row(Row{"a", 1});                 // finds: aggregate-in-await
  n += co_await take_row({"a", 1});                       // finds: aggregate-in-await
  n += co_await take_row(Row{.name = text});              // finds: aggregate-in-await
  n += use(Row{"b", 2}, co_await take_text(text));        // finds: aggregate-in-await
  Row row{.name = co_await fetch()};                      // finds: aggregate-in-await
  row = Row{co_await fetch(), 3};                         // finds: aggregate-in-await
  n += co_await take_row(Holder{}.row);                   // finds: aggregate-in-await
  n += co_await take_named(Named{{"c", 1}, 2});           // finds: aggregate-in-await
  n += co_await take_call([text] { return int(text.size()); });  // finds: lambda-in-await
  n += co_await take_call([t = make_row()] { return t.size; });  // finds: lambda-in-await
  n += co_await take_call([=] { return int(text.size()) + n; });  // finds: lambda-in-await
  n += co_await [shared]() -> Task<int> { co_await pause(); co_return *shared; }();  // finds: lambda-in-await
  if (n > 0) co_return use(Row{"d", co_await take_text(text)}, 0);  // finds: aggregate-in-await
  co_return n + use(row, 0);
}

// A template's own code, with types known before it is instantiated.
template <typename T>
Task<T> in_a_template(T value) {
  T n = co_await take_row(Row{"a", 1});  // finds: aggregate-in-await
  co_return n + value;
}
template Task<int> in_a_template(int);

Task<void> spawned(quire::rt::Executor ex, std::string text) {
  quire::rt::spawn_detached(ex, [text]() -> Task<void> { co_await pause(); }());  // finds: spawned-lambda-captures
  int k = 1;
  quire::rt::spawn_detached(ex, [k]() -> Task<void> { co_await pause(); (void)k; }());  // finds: spawned-lambda-captures
  auto task = [&k]() -> Task<void> { co_await pause(); (void)k; }();  // finds: spawned-lambda-captures
  co_await std::move(task);
}

// A named closure of a function that is not a coroutine dies when the function returns, while
// the task it started reads its captures.
void spawned_from_a_named_closure(quire::rt::Executor ex, std::string text) {
  auto body = [text]() -> Task<void> { co_await pause(); (void)text; };
  quire::rt::spawn_detached(ex, body());  // finds: spawned-lambda-captures
}
Task<void> started_from_a_named_closure(std::string text) {
  auto body = [text]() -> Task<void> { co_await pause(); (void)text; };
  return body();  // finds: spawned-lambda-captures
}

// co_await spelled by a macro suspends as much as one written out.
#define AWAIT(x) co_await(x)
Task<int> awaited_through_a_macro(std::string text) {
  int n = AWAIT(take_row(Row{"a", 1}));  // finds: aggregate-in-await
  n += AWAIT(take_call([text] { return int(text.size()); }));  // finds: lambda-in-await
  co_return n;
}
Task<void> only_a_macro_awaits(const std::string& text) {  // finds: reference-parameter
  AWAIT(pause());
  (void)text;
}

Task<int> by_pointer(const char* text) {  // finds: reference-parameter
  co_await pause();
  co_return int(text[0]);
}
Task<int> by_reference(const std::string& text) {  // finds: reference-parameter
  co_await pause();
  co_return int(text.size());
}
Task<int> by_view(std::string_view text) {  // finds: reference-parameter
  co_await pause();
  co_return int(text.size());
}
Task<int> by_span(std::span<const int> values) {  // finds: reference-parameter
  co_await pause();
  co_return int(values.size());
}
Task<int> by_moved(Row&& row) {  // finds: reference-parameter
  co_await pause();
  co_return row.size;
}
struct Member {
  Task<int> by_reference(const Row& row);  // the declaration alone is not reported
};
Task<int> Member::by_reference(const Row& row) {  // finds: reference-parameter
  co_await pause();
  co_return row.size;
}
template <typename T>
Task<int> by_reference_in_a_template(const T& value) {  // finds: reference-parameter
  co_await pause();
  co_return int(value.size());
}
void lambda_by_reference(quire::rt::Executor ex, Row row) {
  auto body = [](const Row& r) -> Task<void> { co_await pause(); (void)r; };  // finds: reference-parameter
  quire::rt::spawn_detached(ex, body(row));
}

// None of these is reported.
Task<int> safe_forms(std::shared_ptr<int> shared, std::string text) {
  int n = co_await take_text(std::string(40, 'x'));  // a class temporary built by a constructor
  n += co_await take_built(Built("x"));
  n += co_await take_built(Built{"x"});
  n += co_await take_row(make_row());                // built in another function
  n += co_await take_pair(Pair{1, 2});               // nothing to destroy
  n += co_await take_pair({1, 2});
  Row row{"a", 1};                                   // no suspension in the statement
  n += co_await take_row(std::move(row));
  Row next = Row{"b", 2};
  n += use(next, 0) + co_await take_text(text);
  if (co_await take_text(text) > 0) ++n;             // co_await in a condition
  n += co_await take_text(text) + co_await take_text(text);
  n += (co_await take_text(text + "y")) ? 1 : 0;
  auto call = [text] { return int(text.size()); };   // named first, then awaited
  n += co_await take_call(call);
  n += co_await take_call([&text] { return int(text.size()); });  // captures by reference only
  n += co_await take_call([n] { return n; });        // a capture with nothing to destroy
  n += co_await take_call([] { return 1; });
  auto body = [shared]() -> Task<int> { co_await pause(); co_return *shared; };
  n += co_await body();                              // the closure outlives the call
  n += co_await [&text]() -> Task<int> { co_await pause(); co_return int(text.size()); }();
  n += co_await [](std::string t) -> Task<int> { co_await pause(); co_return int(t.size()); }(text);
  n += [row = Row{"c", 3}] { return row.size; }();   // no suspension in the statement
  co_return n;
}

Task<void> spawned_safely(quire::rt::Executor ex, std::string text) {
  quire::rt::spawn_detached(ex, [](std::string t) -> Task<void> { co_await pause(); (void)t; }(text));
  co_await pause();
}

Task<int> works_on(Row& row) {  // an object the caller owns, as `this` is
  co_await pause();
  co_return row.size;
}
Task<int> works_through(Row* row) {  // likewise through a pointer
  co_await pause();
  co_return row->size;
}
Task<int> reads_through(const Row* row) {  // a pointer to const names an object, too
  co_await pause();
  co_return row->size;
}

// A coroutine's own named closure lives until the coroutine ends, after the task it awaits.
Task<int> awaits_its_named_closure(std::string text) {
  auto body = [text]() -> Task<int> { co_await pause(); co_return int(text.size()); };
  auto task = body();
  co_return co_await std::move(task);
}

#define NO_AWAIT(x) (x)
int macro_without_await(std::string text) { return NO_AWAIT(use(Row{text, 1}, 0)); }

void run_here(quire::rt::Executor ex, std::string text) {
  // block_on returns when the task has ended: the closure outlives it.
  quire::rt::block_on(ex, [text]() -> Task<void> { co_await pause(); (void)text; }());
  auto body = [text]() -> Task<void> { co_await pause(); (void)text; };
  quire::rt::block_on(ex, body());
  auto plain = [text] { return int(text.size()); };  // not a coroutine: called and done
  (void)plain();
  // A closure handed over to be kept and called later, not called where it is written.
  keep_handler([text]() -> Task<void> { co_await pause(); (void)text; });
}

// Not coroutines: references are fine.
int plain(const std::string& text, std::string_view view) { return int(text.size() + view.size()); }
Task<int> forwards(const std::string& text) { return take_text(text); }

}  // namespace forms
