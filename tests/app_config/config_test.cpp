/*
 * Pins the application configuration, package identity, content policy and plugin settings to
 * exact values, so a changed setting has to be changed here too, and checks the small parsers that
 * read such values. The configuration tests build a fresh value with make_app_config and compare
 * its fields. The key tests give decode_updater_public_key both the configured constant and a key
 * pair made on the spot by an external minisign program. The parser tests list accepted and
 * refused spellings. The tests share no state and may run in any order.
 */
#include "app_config/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <openssl/evp.h>

#include "app_config/settings.hpp"
#include "core/panic.hpp"
#include "tests/support/temp_dir.hpp"

namespace tevra::app_config {
namespace {

TEST(AppConfig, HasOneMainWindowThatStaysSmallFramelessAndOnTop) {
  const AppConfig config = make_app_config();
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowConfig* main = config.window("main");
  // Ends the test on a null pointer, because the lines below dereference it.
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->create);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Tevra IA");
  EXPECT_EQ(main->user_agent, "Tevra IA");
  EXPECT_EQ(main->width, 550.0);
  EXPECT_EQ(main->height, 200.0);
  EXPECT_EQ(main->min_width, 107.0);
  EXPECT_EQ(main->min_height, 64.0);
  // The four fields share one expectation, so a failure says that one of them is set but not
  // which.
  EXPECT_FALSE(main->max_width || main->max_height || main->x || main->y);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->always_on_top);
  EXPECT_FALSE(main->always_on_bottom);
  EXPECT_FALSE(main->center);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
  EXPECT_TRUE(main->visible && main->focus && main->focusable && main->shadow && main->drag_drop_enabled);
  EXPECT_FALSE(main->transparent || main->fullscreen || main->maximized || main->skip_taskbar);
  EXPECT_FALSE(main->use_https_scheme || main->zoom_hotkeys_enabled || main->incognito);
  EXPECT_EQ(main->theme, Theme::light);
  // The permission grants also name a window labelled suggestions. The configuration does not
  // declare it, so the lookup has to give null.
  EXPECT_EQ(config.window("suggestions"), nullptr);
}

TEST(AppConfig, IdentityAndPackageVersionAgree) {
  const AppConfig config = make_app_config();
  const PackageInfo package = make_package_info();
  EXPECT_EQ(config.product_name, "Tevra IA");
  EXPECT_EQ(config.identifier, "com.tevra.tevra-luvex-app");
  // com. is 4 characters, tevra. is 6 and tevra-luvex-app is 15, which makes 25.
  EXPECT_EQ(config.identifier.size(), 25u);
  EXPECT_EQ(config.version, "1.6.67");
  EXPECT_EQ(package.name, config.product_name);
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(package.version, (SemVer{1, 6, 67, "", ""}));
  EXPECT_EQ(package.description.size(), 78u);
  EXPECT_EQ(package.package_name, "tevra-luvex-app");
  EXPECT_EQ(package.authors, settings::kAuthors);
  EXPECT_FALSE(config.main_binary_name || config.schema);
  EXPECT_TRUE(config.with_global_api);
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_TRUE(config.security.capabilities.empty());
}

TEST(AppConfig, BuildAndPackagingSettings) {
  const AppConfig config = make_app_config();
  // The text form ends in a slash, and the port is also held as a number of its own.
  EXPECT_EQ(config.dev_url.text(), "http://localhost:3333/");
  EXPECT_EQ(config.dev_url.port, 3333);
  EXPECT_EQ(config.frontend_dist, "../dist");
  EXPECT_EQ(config.icons, (std::vector<std::string>{"icons/icon_32x32.png", "icons/icon_128x128.png",
                                                    "icons/icon_128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppConfig, PolicyHasEightDirectivesInOrderWithoutTrailingSemicolon) {
  // Host names come from the settings constants, so a new host needs no edit here. The directives,
  // their order and their spacing are spelled out and compared as one string.
  const std::string maker = "https://*." + std::string(settings::kMakerDomain);
  const std::string expected =
      "default-src 'self' " + maker + "; script-src 'self' 'unsafe-inline' 'unsafe-eval' https://*." +
      std::string(settings::kIdentityProviderDomain) + " " + maker + "; style-src 'self' 'unsafe-inline' https://" +
      std::string(settings::kFontStylesheetHost) + "; font-src 'self' https://" + std::string(settings::kFontFileHost) +
      "; img-src 'self' data: https: blob:; media-src 'self' blob: https:; connect-src 'self' https: ws: wss: "
      "http://localhost:*; frame-src 'self' " + maker;
  EXPECT_EQ(make_app_config().security.csp, expected);
}

TEST(AppConfig, PluginsDeclareTheDeepLinkSchemeAndTheUpdater) {
  const AppConfig config = make_app_config();
  // Compared with the compact dump, so key order and the absence of spaces count. The constants
  // are inserted without escaping, so one containing a quote or a backslash would not match.
  const std::string expected = std::string(R"({"deep-link":{"desktop":{"schemes":["tevra-luvex"]}},"updater":{"endpoints":[")") +
                               std::string(settings::kUpdaterEndpoint) + R"("],"pubkey":")" +
                               std::string(settings::kUpdaterPublicKey) + R"(","windows":{"installMode":"basicUi"}}})";
  EXPECT_EQ(config.plugins.dump(), expected);
  const auto& endpoints = config.plugins["updater"]["endpoints"];
  ASSERT_EQ(endpoints.size(), 1u);
  const std::string endpoint = endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("releases/latest-lite.json"));
}

TEST(AppConfig, ConfiguredUpdaterKeyIsOneLineOfBase64EncodingAMinisignPublicKey) {
  const auto key = settings::kUpdaterPublicKey;
  // Padded Base64 comes in groups of 4 characters for 3 bytes: 152 characters are 38 groups, or
  // 112 to 114 bytes.
  EXPECT_EQ(key.size(), 152u);
  auto file = decode_updater_public_key(key);
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->starts_with("untrusted comment: minisign public key"));
}

// Gives the raw result of std::system, which on POSIX is a wait status and not an exit code.
// Callers therefore compare it only with 0.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(AppConfig, KeyInTheSettingFormVerifiesWhatTheMatchingSecretKeySigned) {
  testing::TempDir dir;
  const auto pub = dir.path() / "pub.key", sec = dir.path() / "sec.key", pkg = dir.path() / "package.exe";
  const std::string minisign = TEVRA_MINISIGN;
  // A throwaway, password-less pair: no secret key lives anywhere but this folder.
  ASSERT_EQ(run(minisign + " -G -W -p " + pub.string() + " -s " + sec.string()), 0);
  // The temporary stream is destroyed at the end of the statement, so the bytes are on disk before
  // minisign reads the file.
  std::ofstream(pkg) << "installer bytes";
  ASSERT_EQ(run(minisign + " -S -s " + sec.string() + " -m " + pkg.string()), 0);

  const std::string pub_file = testing::read_file(pub);
  // Rounds up to whole groups of 3 bytes: 113 bytes give (113 + 2) / 3 = 38 groups, hence 152
  // characters.
  std::string setting(4 * ((pub_file.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing null byte, which lands on the string's own terminator,
  // so the buffer needs no extra character.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(setting.data()), reinterpret_cast<const unsigned char*>(pub_file.data()),
                  static_cast<int>(pub_file.size()));
  ASSERT_EQ(setting.size(), 152u);

  auto decoded = decode_updater_public_key(setting);
  ASSERT_TRUE(decoded) << decoded.error();
  const auto decoded_path = dir.path() / "decoded.pub";
  // Binary mode writes the decoded bytes without newline translation, so minisign reads the key
  // file exactly as decoded.
  std::ofstream(decoded_path, std::ios::binary) << *decoded;
  EXPECT_EQ(run(minisign + " -V -p " + decoded_path.string() + " -m " + pkg.string()), 0);

  // Opening the file again truncates it, while the signature made earlier stays beside it.
  // Verification must now fail on the content alone.
  std::ofstream(pkg) << "tampered installer";
  EXPECT_NE(run(minisign + " -V -p " + decoded_path.string() + " -m " + pkg.string()), 0);
}

TEST(AppConfig, UpdaterKeyOfAnotherFormIsRefused) {
  // The last two are well-formed Base64, so refusing them shows that the decoded content is
  // checked and not only the encoding.
  for (std::string_view bad : {"", "not base64!", "aGVsbG8=" /* "hello" */,
                               "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldUWQo=" /* comment, short key */})
    EXPECT_FALSE(decode_updater_public_key(bad)) << bad;
}

TEST(AppConfig, Base64DecodingIsStrict) {
  // 5 bytes leave a last group of 2, hence one padding sign; the 3 bytes of hel fill their group
  // and need none.
  EXPECT_EQ(base64_decode("aGVsbG8="), "hello");
  EXPECT_EQ(base64_decode("aGk="), "hi");
  EXPECT_EQ(base64_decode("aGVs"), "hel");
  EXPECT_EQ(base64_decode(""), "");
  // In order: missing padding, a space inside, a padding sign before the end, and too many padding
  // signs.
  for (std::string_view bad : {"aGVsbG8", "aGVs bG8=", "aG=sbG8=", "aGVsbG8==="}) EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(AppConfig, UrlAndVersionParsing) {
  auto url = parse_url("HTTP://localhost:3333");
  ASSERT_TRUE(url);
  // The scheme is lowered and the missing path becomes a slash.
  EXPECT_EQ(url->text(), "http://localhost:3333/");
  // In order: no scheme separator, no host, a port above 65535, a port that is not a number, and a
  // scheme that starts with a digit.
  for (std::string_view bad : {"localhost:3333", "http://", "http://host:99999/", "http://host:x/", "1http://h/"})
    EXPECT_FALSE(parse_url(bad)) << bad;

  EXPECT_EQ(parse_semver("1.6.67"), (SemVer{1, 6, 67, "", ""}));
  EXPECT_EQ(parse_semver("2.0.1-rc.1+build.5"), (SemVer{2, 0, 1, "rc.1", "build.5"}));
  // Refused for a missing third number, a leading zero, an empty pre-release after the hyphen, a v
  // prefix, a fourth number, and no text.
  for (std::string_view bad : {"1.6", "1.06.67", "1.6.67-", "v1.6.67", "1.6.67.1", ""})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(AppConfig, AConstantThatDoesNotParseIsTheUnwrapPanic) {
  try {
    (void)unwrap(std::expected<int, std::string>(std::unexpected("bad")));
    FAIL() << "no panic";
  } catch (const core::PanicUnwind& p) {
    // The message is fixed: the error text "bad" does not appear in it.
    EXPECT_EQ(p.info.message, "called `Result::unwrap()` on an `Err` value");
  }
}

}  // namespace
}  // namespace tevra::app_config
