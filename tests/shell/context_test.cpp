// The application context the program hands to the shell: identity, the one window, the page
// files of app/ui, the policy with the script digest, the icon.

#include <gtest/gtest.h>

#include <string>

#include "context.hpp"
#include "quire/shell/assets.hpp"
#include "quire/shell/policy_text.hpp"

namespace quire::gui {
namespace {

// Pins down what make_context hands to the shell: the fixed identity and window values, a set of
// page files that can be found and decoded, and a base policy that gains its script source only
// when compose_policy adds the stored digest. Each test builds its own context, so neither depends
// on the other.
TEST(AppContext, DescribesTheWindowAndItsPage) {
  const shell::AppContext context = make_context();
  EXPECT_EQ(context.name, "Quire");
  EXPECT_EQ(context.version, "0.1.0");
  EXPECT_EQ(context.identifier, "dev.quire.desktop");
  const shell::WindowConfig& w = context.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quire");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1100, 600));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(700, 300));
  EXPECT_EQ(w.url, "quire://app/index.html");
  EXPECT_EQ(context.icon_rgba.size(), 32u * 32u * 4u);

  const char* paths[] = {"/index.html", "/main.js", "/styles.css"};
  ASSERT_EQ(context.assets.size(), std::size(paths));
  for (const char* path : paths) {
    const shell::Asset* asset = shell::find_asset(context.assets, path);
    ASSERT_NE(asset, nullptr);
    // find_asset falls back to "/index.html" for unknown paths, so a non-null result alone would
    // not show that this file is stored.
    EXPECT_EQ(asset->path, path);
    EXPECT_TRUE(shell::decode_asset(*asset).ok()) << path;
  }
}

TEST(AppContext, PolicyAdmitsExactlyTheStoredScript) {
  const shell::AppContext context = make_context();
  EXPECT_EQ(context.csp, "default-src 'self'; style-src 'self' 'unsafe-inline'");
  // Exactly one hash: a second entry would admit another script.
  ASSERT_EQ(context.script_hashes.size(), 1u);
  EXPECT_TRUE(context.script_hashes[0].starts_with("'sha256-"));
  EXPECT_EQ(shell::compose_policy(context.csp, context.script_hashes),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
                context.script_hashes[0]);
}

}  // namespace
}  // namespace quire::gui
