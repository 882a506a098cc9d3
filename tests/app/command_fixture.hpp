#pragma once
// The engine fixture with the application's commands in a shell registry, called as the page
// calls them.

#include <future>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "quire/gui/commands.hpp"
#include "quire/gui/gui.hpp"
#include "quire/shell/commands.hpp"
#include "relay_fixture.hpp"

namespace quire::test {

class CommandTest : public EngineTest {
 protected:
  // Puts `with` in the slot the commands read and registers them afresh.
  void register_commands(std::shared_ptr<gui::AppState> with) {
    state = std::move(with);
    *slot = state;
    registry = shell::CommandRegistry{};
    for (auto& c : gui::make_commands(slot)) registry.add(std::move(c));
  }

  shell::Reply call(const std::string& name, nlohmann::json args) {
    std::promise<shell::Reply> reply;
    registry.dispatch(executor, name, std::move(args), shell::CallContext{shell, "main"},
                      [&](shell::Reply r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
  }

  gui::StateSlot slot = std::make_shared<std::shared_ptr<gui::AppState>>();
  shell::CommandRegistry registry;
};

}  // namespace quire::test
