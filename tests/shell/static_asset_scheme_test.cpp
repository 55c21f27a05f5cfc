// The asset scheme's URL-to-file mapping, on a real dist directory.
#include "shell/static_asset_scheme.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace omra {
namespace {

// Each test gets a temporary home with a dist tree: mixed-case names, a name with a space, a file
// without an extension, a directory named dir.js, and two files beside dist that no request may
// reach.
class StaticAssetSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dist = home_.path() / "dist";
    // dir.js is a directory with a script's extension, so it passes the extension check and fails
    // only when read.
    std::filesystem::create_directories(dist / "assets" / "dir.js");
    std::filesystem::create_directories(dist / "fonts");
    test::writeText(dist / "native-shell.html", "<html>shell</html>");
    test::writeText(dist / "assets" / "APP.JS", "console.log(1)");
    test::writeText(dist / "assets" / "app.css", "body{}");
    test::writeText(dist / "assets" / "logo.PNG", "png");
    test::writeText(dist / "assets" / "my file.svg", "<svg/>");
    test::writeText(dist / "assets" / "data.json", "{}");
    test::writeText(dist / "assets" / "photo.jpeg", "jpeg");
    test::writeText(dist / "fonts" / "ui.woff2", "font");
    test::writeText(dist / "README", "no extension");
    test::writeText(home_.path() / "secret.html", "outside");
    test::writeText(home_.path() / "dist-evil.html", "sibling");
  }

  test::TempDir home_;
};

// A URL the handler must serve, the file it must resolve to, and the MIME type it must report.
struct Served {
  const char* url;
  const char* file;  // relative to dist
  const char* mimeType;
};

// An empty path or / yields native-shell.html. Repeated slashes collapse, %20 decodes to a space,
// and the query and fragment are dropped. The type comes from the extension in lower case, so
// APP.JS is JavaScript, and woff2, which is not in the list, is octet-stream.
TEST_F(StaticAssetSchemeTest, ServesFilesWithTheirContentType) {
  const Served cases[] = {
      {"vezevure://app", "native-shell.html", "text/html"},
      {"vezevure://app/", "native-shell.html", "text/html"},
      {"vezevure://app/native-shell.html", "native-shell.html", "text/html"},
      {"vezevure://app//assets///app.css", "assets/app.css", "text/css"},
      {"vezevure://app/assets/APP.JS", "assets/APP.JS", "application/javascript"},
      {"vezevure://app/assets/logo.PNG", "assets/logo.PNG", "image/png"},
      {"vezevure://app/assets/my%20file.svg", "assets/my file.svg", "image/svg+xml"},
      {"vezevure://app/assets/data.json?v=3#top", "assets/data.json", "application/json"},
      {"vezevure://app/assets/photo.jpeg", "assets/photo.jpeg", "image/jpeg"},
      {"vezevure://app/fonts/ui.woff2", "fonts/ui.woff2", "application/octet-stream"},
  };
  StaticAssetSchemeHandler handler(home_.path() / "dist");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const StaticAsset asset = handler.load(std::string(c.url));
    EXPECT_EQ(asset.file, home_.path() / "dist" / c.file);
    EXPECT_EQ(asset.mimeType, c.mimeType);
    // Every served file is reported as utf-8, images and fonts included.
    EXPECT_EQ(asset.textEncodingName, "utf-8");
    EXPECT_EQ(asset.bytes, test::readText(home_.path() / "dist" / c.file));
  }
}

// A URL the handler must refuse, and the code its StaticAssetScheme error must carry.
struct Refused {
  std::optional<std::string> url;
  int code;
};

// Code 1 is a missing URL or text that is not one. Code 2 is a dot segment anywhere in the path,
// also when percent-encoded. Code 3 is a path with no extension or no file behind it.
TEST_F(StaticAssetSchemeTest, RefusesWhatCouldLeaveTheDirectoryOrIsNoFile) {
  const Refused cases[] = {
      {std::nullopt, 1},
      {"not a url", 1},
      {"vezevure://app/assets/../native-shell.html", 2},  // checked before any resolution
      {"vezevure://app/../secret.html", 2},
      {"vezevure://app/./native-shell.html", 2},
      {"vezevure://app/assets/%2e%2e/native-shell.html", 2},  // decoded first
      {"vezevure://app/assets%2F..%2F..%2Fsecret.html", 2},
      {"vezevure://app/README", 3},       // no extension
      {"vezevure://app/assets", 3},       // a directory, no extension
      {"vezevure://app/missing.html", 3},
      {"vezevure://app/shell.html%00.png", 3},
  };
  StaticAssetSchemeHandler handler(home_.path() / "dist");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(no URL)"));
    // load must throw; reaching the next line means the URL was served.
    try {
      handler.load(c.url);
      ADD_FAILURE() << "served";
    } catch (const Error& e) {
      EXPECT_EQ(e.domain(), "StaticAssetScheme");
      EXPECT_EQ(e.code(), c.code);
    }
  }
}

// home/fonts does not exist, because fonts lives under dist, so the last form reaches dist only if
// .. is removed without asking the file system.
TEST_F(StaticAssetSchemeTest, TheDirectoryIsStandardizedBeforeTheCheck) {
  for (const auto& dist : {home_.path() / "dist" / "", home_.path() / "." / "dist", home_.path() / "fonts" / ".." / "dist"}) {
    SCOPED_TRACE(dist.string());
    StaticAssetSchemeHandler handler(dist);
    EXPECT_EQ(handler.load(std::string("vezevure://app/")).bytes, "<html>shell</html>");
  }
}

// The extension lets the name past the checks, so the read itself fails and its POSIX error comes
// through instead of code 3.
TEST_F(StaticAssetSchemeTest, AnUnreadableNameWithAnExtensionReportsTheReadError) {
  StaticAssetSchemeHandler handler(home_.path() / "dist");
  try {
    handler.load(std::string("vezevure://app/assets/dir.js"));  // a directory named like a script
    ADD_FAILURE() << "served";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "POSIX");
    EXPECT_EQ(e.code(), EISDIR);
  }
}

// mimeType takes the extension without its dot. An empty or unlisted one gives
// application/octet-stream.
TEST(StaticAssetMimeType, ComparesTheExtensionInLowerCase) {
  EXPECT_EQ(StaticAssetSchemeHandler::mimeType("HTML"), "text/html");
  EXPECT_EQ(StaticAssetSchemeHandler::mimeType("Jpg"), "image/jpeg");
  EXPECT_EQ(StaticAssetSchemeHandler::mimeType("JSON"), "application/json");
  EXPECT_EQ(StaticAssetSchemeHandler::mimeType(""), "application/octet-stream");
  EXPECT_EQ(StaticAssetSchemeHandler::mimeType("wasm"), "application/octet-stream");
}

}  // namespace
}  // namespace omra
