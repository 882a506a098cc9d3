/*
 * Starts the desktop application and blocks until its window loop ends. Logging comes first, then
 * the command line, the runtime and the shell's configuration. The commands and the setup callback
 * share one slot, through which the state made during setup reaches the commands and the final
 * storing step.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "context.hpp"
#include "quire/config.hpp"
#include "quire/gui/gui.hpp"
#include "quire/gui/history_storing.hpp"
#include "quire/log.hpp"
#include "quire/rt/runtime.hpp"
#include "quire/shell/application.hpp"

namespace quire::gui {
namespace {

spdlog::level::level_enum to_spdlog(shell::LogLevel level) {
  switch (level) {
    case shell::LogLevel::Debug:
      return spdlog::level::debug;
    case shell::LogLevel::Info:
      return spdlog::level::info;
    case shell::LogLevel::Warn:
      return spdlog::level::warn;
    case shell::LogLevel::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

void log_to_logger(shell::LogLevel level, std::string_view target, std::string_view message) {
  // The message goes in as an argument, so braces in it are not read as format fields.
  log::get(target)->log(to_spdlog(level), "{}", message);
}

}  // namespace

int run(int argc, char** argv) {
  if (!log::install()) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::abort();
  }
  const Args args = read_command_line(argc, argv);
  log::get(log::kGui)->info("Starting Quire desktop application");

  // Outlives the window: commands still running when the loop ends finish or are dropped here.
  rt::Runtime runtime(2);
  const rt::Executor executor = runtime.executor();
  // A pointer to a pointer: the commands are built before the state exists, and setup fills the
  // inner one later. It stays null if setup fails early.
  auto slot = std::make_shared<std::shared_ptr<AppState>>();

  shell::AppConfig config;
  config.context = make_context();
  config.commands = make_commands(slot);
  config.executor = executor;
  config.log = log_to_logger;
  config.setup = [executor, args, slot](shell::AppHandle app) {
    return setup(std::move(app), executor, args, slot);
  };
  const int status = shell::run_application(std::move(config));
  // The window is gone; the workers still run.
  if (*slot) finish_storing(executor, *slot);
  return status;
}

}  // namespace quire::gui
