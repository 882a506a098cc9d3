// The page files as built into the program: lookup order, Brotli decoding back to the very
// bytes of the page as built (build/page), and the script digest that the policy lists.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "quire/shell/assets.hpp"
#include "quire/shell/policy_text.hpp"

#include "page_script_sha256.hpp"

namespace quire::shell_test::app_page {
// These declarations have to match the definitions the test links against. The return type is not
// part of an ordinary function's linker name on common ABIs, so a mismatch there can link without
// an error.
std::span<const quire::shell::Asset> assets();
std::string_view script_digest();
std::span<const std::uint8_t> icon_rgba();
}  // namespace quire::shell_test::app_page

namespace quire::shell {
namespace {

namespace page = quire::shell_test::app_page;

// Binary mode keeps the bytes free of newline translation, so they can be compared with decoded
// assets. A file that cannot be opened yields an empty string, not an error.
std::string read_ui(const std::string& name) {
  std::ifstream in(std::string(QUIRE_PAGE_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Base64 of the bytes written as hex digits, for a digest computed outside the program.
std::string hex_to_base64(std::string_view hex) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  // Two digits make one byte. An odd last digit is ignored, and stoi throws if a pair does not
  // start with a hex digit.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The cast through unsigned char matters for bytes from 0x80 up: where char is signed, 0xff in
    // the second or third place would sign-extend over the bytes before it. Example: ff 00 fe
    // gives the group 0xff00fe, whose 6-bit parts 63, 48, 3, 62 spell "/wD+".
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (left > 1) group |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    // A short last group is padded to four characters: the single byte 0x66 gives parts 25 and 32,
    // hence "Zg==".
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// The helper is checked on its own, so that a digest mismatch further down points at the digest.
// The inputs cover each padding length, and the last one reaches both '/' and '+'.
TEST(Assets, HexToBase64KnownValues) {
  EXPECT_EQ(hex_to_base64(""), "");
  EXPECT_EQ(hex_to_base64("66"), "Zg==");
  EXPECT_EQ(hex_to_base64("666f"), "Zm8=");
  EXPECT_EQ(hex_to_base64("666f6f"), "Zm9v");
  EXPECT_EQ(hex_to_base64("666f6f626172"), "Zm9vYmFy");
  EXPECT_EQ(hex_to_base64("ff00fe"), "/wD+");
}

// Matching is case-sensitive, and any path without a stored file gets the index page instead of a
// null result.
TEST(Assets, LookupOrder) {
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/", "/index.html"},        {"", "/index.html"},          {"/index.html", "/index.html"},
      {"/index", "/index.html"},   {"/main", "/index.html"},     {"/nope/deep", "/index.html"},
      {"/nope/", "/index.html"},   {"/main.js", "/main.js"},     {"/styles.css", "/styles.css"},
      {"/MAIN.JS", "/index.html"}, {"/main.js/", "/index.html"},
  };
  for (const Case& c : cases) {
    const Asset* asset = find_asset(page::assets(), c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
}

TEST(Assets, LookupPrefersExactThenHtmlThenDirectoryIndex) {
  const std::uint8_t none[] = {0};
  // "/docs" is stored in all three forms with the exact one last, so the result cannot come from
  // table position. Only paths matter here, hence the dummy data and zero sizes.
  const Asset table[] = {
      {"/index.html", "text/html", none, 0},      {"/docs.html", "text/html", none, 0},
      {"/docs/index.html", "text/html", none, 0}, {"/guide/index.html", "text/html", none, 0},
      {"/docs", "text/plain", none, 0},
  };
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"/docs", "/docs"},               // the path itself first
      {"/guide", "/guide/index.html"},  // then path + "/index.html"
      {"/docs/", "/index.html"},        // "/docs//index.html" is not stored
      {"/other", "/index.html"},        // then the fallback
  };
  for (const Case& c : cases) {
    const Asset* asset = find_asset(table, c.request);
    ASSERT_NE(asset, nullptr) << c.request;
    EXPECT_EQ(asset->path, c.served) << c.request;
  }
  // With the exact entry gone, ".html" has to win although the directory index is listed first.
  // The fallback is itself a lookup: without a stored "/index.html" the answer is null.
  const Asset without_index[] = {{"/docs/index.html", "text/html", none, 0},
                                 {"/docs.html", "text/html", none, 0}};
  EXPECT_EQ(find_asset(without_index, "/docs")->path, "/docs.html");
  EXPECT_EQ(find_asset(without_index, "/docs/index")->path, "/docs/index.html");
  EXPECT_EQ(find_asset(without_index, "/other"), nullptr);
}

TEST(Assets, DecodeGivesTheOriginalFiles) {
  struct Case {
    const char* path;
    const char* file;
    const char* mime;
  } cases[] = {
      {"/index.html", "index.html", "text/html"},
      {"/main.js", "main.js", "text/javascript"},
      {"/styles.css", "styles.css", "text/css"},
  };
  // An asset added to the page fails here until it gets a case of its own.
  ASSERT_EQ(page::assets().size(), std::size(cases));
  for (const Case& c : cases) {
    const Asset* asset = find_asset(page::assets(), c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    // A non-null result proves little, since unknown paths fall back to the index page.
    ASSERT_EQ(asset->path, c.path);
    const std::string original = read_ui(c.file);
    ASSERT_FALSE(original.empty()) << c.file;
    EXPECT_EQ(asset->size, original.size()) << c.path;
    EXPECT_LT(asset->brotli.size(), original.size()) << c.path << " is stored compressed";
    EXPECT_EQ(asset->mime, c.mime);
    const Result<std::string> decoded = decode_asset(*asset);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Compared as a whole: a mismatch means the embedded files are older than the page.
    EXPECT_TRUE(decoded.value() == original)
        << c.path << " differs from " QUIRE_PAGE_DIR "/" << c.file;
  }
}

TEST(Assets, DecodeRefusesDamagedOrMisSizedFiles) {
  const Asset* real = find_asset(page::assets(), "/main.js");
  ASSERT_NE(real, nullptr);
  const std::vector<std::uint8_t> truncated(real->brotli.begin(),
                                            real->brotli.begin() + real->brotli.size() / 2);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
  // The stored size must match the decoded length exactly: an intact stream is refused when the
  // size is off by one in either direction.
  struct Case {
    const char* what;
    Asset asset;
  } cases[] = {
      {"one byte short", {"/main.js", "text/javascript", real->brotli, real->size - 1}},
      {"one byte long", {"/main.js", "text/javascript", real->brotli, real->size + 1}},
      {"truncated stream", {"/main.js", "text/javascript", truncated, real->size}},
      {"not brotli", {"/main.js", "text/javascript", garbage, 100}},
  };
  for (const Case& c : cases) {
    const Result<std::string> decoded = decode_asset(c.asset);
    EXPECT_FALSE(decoded.ok()) << c.what;
  }
}

TEST(Assets, ScriptDigestIsTheSha256OfTheServedScript) {
  const Asset* script = find_asset(page::assets(), "/main.js");
  ASSERT_NE(script, nullptr);
  const Result<std::string> served = decode_asset(*script);
  ASSERT_TRUE(served.ok());
  // Ties the digest to what is served: the decoded script equals the page's file, and the digest
  // is then compared with the separately computed one.
  EXPECT_EQ(served.value(), read_ui("main.js"));
  // The build computes the digest with its own tool; this one comes from CMake's SHA-256.
  const std::string source = "'sha256-" + hex_to_base64(QUIRE_PAGE_SCRIPT_SHA256) + "'";
  EXPECT_EQ(page::script_digest(), source);
  // A SHA-256 has 32 bytes: ten full groups give 40 characters, and the two bytes left give three
  // more and one '='.
  EXPECT_EQ(page::script_digest().size(), 8 + 44 + 1);  // quote, "sha256-", 44 Base64, quote

  // A script-src directive overrides default-src for scripts, so the composed one has to repeat
  // 'self' or the page's own script files would be blocked.
  const std::string sources[] = {std::string(page::script_digest())};
  EXPECT_EQ(compose_policy("default-src 'self'; style-src 'self' 'unsafe-inline'", sources),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " + source);
}

TEST(Assets, IconIsRawRgba32) {
  const auto icon = page::icon_rgba();
  // Must stop the test on a mismatch, because the indexing below relies on this size.
  ASSERT_EQ(icon.size(), 32u * 32u * 4u);
  // Transparent corner (the rounded edge), opaque middle.
  EXPECT_EQ(icon[3], 0);
  // Row 16, column 16, fourth byte of the pixel: (16 * 32 + 16) * 4 + 3 = 2115, within the 4096
  // bytes.
  EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
}

}  // namespace
}  // namespace quire::shell
