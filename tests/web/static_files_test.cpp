// WebFileDispatcher1: type table, conditional requests, byte-order marks,
// the templates folder, and paths that try to leave the program's folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "web/http_date.h"
#include "web/web_file_dispatcher.h"
#include "web_fixture.h"

namespace trelvo::web::testing {
namespace {

constexpr std::time_t kFileTime = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

void setFileTime(const fs::path& p, std::time_t t) {
  // Access and modification time both get zero nanoseconds, so the file time equals an HTTP date,
  // which has whole seconds only.
  const timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

struct TypeCase {
  const char* name;
  const char* file;
  const char* contentType;
};

class TypeTableTest : public WebModuleTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(TypeTableTest, ServesWithContentType) {
  // The body is the same for every row, so the type can come only from the name.
  writeFile(root() / "assets" / GetParam().file, "content");
  const auto res = get(std::string("/assets/") + GetParam().file);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), GetParam().contentType);
  EXPECT_EQ(res.body, "content");
}

// The text after the last dot decides, in any letter case: jquery.min.js is a script. For a name
// such as ".css", std::filesystem's extension() is empty, so a lookup built on it would miss the
// last row.
INSTANTIATE_TEST_SUITE_P(
    Web, TypeTableTest,
    ::testing::Values(
        TypeCase{"Css", "a.css", "text/css"}, TypeCase{"Js", "a.js", "text/javascript"},
        TypeCase{"Png", "a.png", "image/x-png"}, TypeCase{"Htm", "a.htm", "text/html"},
        TypeCase{"Html", "a.html", "text/html"}, TypeCase{"Jpg", "a.jpg", "image/jpeg"},
        TypeCase{"Jpeg", "a.jpeg", "image/jpeg"}, TypeCase{"Jpe", "a.jpe", "image/jpeg"},
        TypeCase{"Gif", "a.gif", "image/gif"}, TypeCase{"UpperCaseExtension", "B.CSS", "text/css"},
        TypeCase{"MixedCaseExtension", "c.Html", "text/html"},
        TypeCase{"SeveralDots", "jquery.min.js", "text/javascript"},
        TypeCase{"DotFile", ".css", "text/css"}),
    CaseName());

TEST_F(WebModuleTest, EncodedNameNamesTheDecodedFile) {
  writeFile(root() / "my file.css", "decoded");
  // %20 must be decoded to a blank before the file is looked up; the name on disk contains no
  // percent sign.
  EXPECT_EQ(get("/my%20file.css").body, "decoded");
}

TEST_F(WebModuleTest, FilesOutsideTheTableAreLeftToTheDefaultAction) {
  for (const char* name :
       {"data.txt", "app.exe", "noextension", "config.ini", "archive.css.bak", "trailingdot."}) {
    // The files exist, so the redirect is due to their type. archive.css.bak is judged by "bak"
    // and not by the "css" in the middle, and a trailing dot leaves no extension at all.
    writeFile(root() / name, "secret");
    const auto res = get(std::string("/") + name);
    EXPECT_EQ(res.status, 302) << name;
    EXPECT_EQ(res.body.find("secret"), std::string::npos) << name;
  }
}

// The extension settles who answers: a name with a listed type belongs to the file dispatcher even
// when nothing is there, so it gets 404 and not the default redirect.
TEST_F(WebModuleTest, MissingTableFileIsNotFound) {
  EXPECT_EQ(get("/missing.css").status, 404);
  EXPECT_EQ(get("/nofolder/missing.js").status, 404);
  fs::create_directories(root() / "folder.css");
  EXPECT_EQ(get("/folder.css").status, 404) << "a folder is not a file";
}

TEST_F(WebModuleTest, LastModifiedAndConditionalRequests) {
  writeFile(root() / "a.css", "body{}");
  setFileTime(root() / "a.css", kFileTime);

  const auto plain = get("/a.css");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.get("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");

  auto conditional = makeRequest("GET", "/a.css");
  conditional.headers.set("If-Modified-Since", "Sun, 06 Nov 1994 08:49:37 GMT");
  const auto notModified = send(conditional);
  EXPECT_EQ(notModified.status, 304);
  EXPECT_TRUE(notModified.body.empty());

  // The date is tested for equality, not for "not modified since". One second earlier gives the
  // full file, and so does a date a day later than the file's. Text that is no date counts as no
  // condition.
  for (const char* other :
       {"Sun, 06 Nov 1994 08:49:36 GMT", "Mon, 07 Nov 1994 08:49:37 GMT", "garbage", ""}) {
    conditional.headers.set("If-Modified-Since", other);
    const auto res = send(conditional);
    EXPECT_EQ(res.status, 200) << other;
    EXPECT_EQ(res.body, "body{}") << other;
  }
}

TEST_F(WebModuleTest, ByteOrderMarkDroppedFromTextFiles) {
  writeFile(root() / "bom.js",
            "\xEF\xBB\xBF"
            "var x;");
  const auto text = get("/bom.js");
  EXPECT_EQ(text.body, "var x;");
  // With the mark gone the browser can no longer tell the encoding from the body, so the header
  // names it. Scripts without a mark get the plain type, as in the type table above.
  EXPECT_EQ(text.headers.get("Content-Type"), "text/javascript; charset=utf-8");

  // Starts with the same three bytes as the script, so only the file's type can explain why they
  // are kept here.
  const std::string image = "\xEF\xBB\xBF\x89PNG";
  writeFile(root() / "bom.png", image);
  const auto binary = get("/bom.png");
  EXPECT_EQ(binary.body, image) << "binary files are sent unchanged";
  EXPECT_EQ(binary.headers.get("Content-Type"), "image/x-png");
}

TEST_F(WebModuleTest, HeadIsServedLikeGet) {
  // The listener sends the body's length and drops the body for HEAD.
  writeFile(root() / "a.html", "<p>x</p>");
  const auto res = send(makeRequest("HEAD", "/a.html"));
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "<p>x</p>");
  EXPECT_EQ(res.headers.get("Content-Type"), "text/html");
  EXPECT_FALSE(res.headers.get("Last-Modified").empty());
}

TEST(HttpDate, RoundTrip) {
  EXPECT_EQ(formatHttpDate(kFileTime), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), kFileTime);
  // One form of date is accepted. Each string breaks a single aspect of it: the older layout with
  // a long weekday, an unknown month, hour 25, a letter among the digits, and a zone other than
  // GMT.
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun, 06 Xyz 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 0x Nov 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 UTC"}) {
    EXPECT_FALSE(parseHttpDate(bad).has_value()) << bad;
  }
}

// A program folder inside a sandbox; the secret files sit beside it.
class EscapeTest : public ::testing::Test {
 protected:
  // Every secret has an extension from the type table, so a refusal cannot be explained by the
  // type. The templates hold the secret too: they lie inside the root but must not be sent as
  // files.
  EscapeTest() {
    writeFile(sandbox_.path() / "secret.css", kSecret);
    writeFile(sandbox_.path() / "rootsibling/secret.css", kSecret);
    writeFile(root() / "js/app.js", "app");
    writeFile(root() / "templates/reversestring.html", kSecret);
    writeFile(root() / "templates/page.css", kSecret);
    registerTestClasses(server_);
  }

  fs::path root() const { return sandbox_.path() / "root"; }

  // Hands the request straight to the module, with no listener in between that could tidy or
  // reject the target first.
  http::Response get(const std::string& target) {
    http::Response res;
    module_.dispatch(makeRequest("GET", target), res);
    return res;
  }

  static constexpr const char* kSecret = "SECRET-CONTENT";
  // Order matters from here down: the context is built from the folder, server and sessions, and
  // the module from the context, and members are initialised in the order of declaration.
  TempFolder sandbox_;
  rest::DSServer server_;
  rest::SessionManager sessions_;
  WebContext ctx_{sandbox_.path() / "root", server_, sessions_};
  TWebModule1 module_{ctx_};
};

struct EscapeCase {
  const char* name;
  // A std::string and not a char pointer, because one target contains a NUL and would otherwise
  // end there.
  std::string target;
};

class PathEscapeTest : public EscapeTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(PathEscapeTest, NeverServesAFileOutsideTheRootOrTemplates) {
  const auto res = get(GetParam().target);
  // How a path is refused is left open: any status but 200 will do, provided the secret does not
  // appear in the body.
  EXPECT_NE(res.status, 200);
  EXPECT_EQ(res.body.find(kSecret), std::string::npos);
}

std::vector<EscapeCase> escapeCases() {
  using namespace std::string_literals;
  // Decoding must happen once and before the checks. %2e%2e becomes "..", and %74emplates becomes
  // "templates", while %252e%252e becomes the literal name %2e%2e and would turn into dots only if
  // decoded again. The s suffix on the raw NUL row keeps the bytes after the NUL in the string.
  return {
      {"DotDot", "/../secret.css"},
      {"DotDotBelowFolder", "/js/../../secret.css"},
      {"DotDotInsideRoot", "/js/../js/app.js"},  // refused as well: no dot segments at all
      {"SingleDot", "/./js/app.js"},
      {"EncodedDotsLower", "/%2e%2e/secret.css"},
      {"EncodedDotsUpper", "/%2E%2E/secret.css"},
      {"HalfEncodedDots", "/.%2e/secret.css"},
      {"EncodedSlash", "/..%2fsecret.css"},
      {"EncodedSlashUpper", "/js%2F..%2F..%2Fsecret.css"},
      {"EncodedBackslash", "/..%5csecret.css"},
      {"EncodedBackslashUpper", "/..%5Csecret.css"},
      {"Backslash", "/..\\secret.css"},
      {"BackslashBelowFolder", "/js\\..\\..\\secret.css"},
      {"DoubleEncodedDots", "/%252e%252e/secret.css"},
      {"AbsolutePath", "//secret.css"},
      {"EmptySegment", "/js//../../secret.css"},
      {"EncodedNul", "/secret.css%00.js"},
      {"RawNul", "/secret.css\0.js"s},
      {"MalformedEscape", "/%zz/../secret.css"},
      {"TruncatedEscape", "/secret.css%2"},
      {"NoLeadingSlash", "secret.css"},
      {"TemplatesFolder", "/templates/reversestring.html"},
      {"TemplatesFolderCss", "/templates/page.css"},
      {"TemplatesCapitalised", "/Templates/reversestring.html"},
      {"TemplatesUpperCase", "/TEMPLATES/page.css"},
      {"TemplatesEncodedLetter", "/%74emplates/page.css"},
      {"TemplatesThroughDots", "/js/../templates/page.css"},
  };
}

INSTANTIATE_TEST_SUITE_P(Web, PathEscapeTest, ::testing::ValuesIn(escapeCases()), CaseName());

TEST_F(EscapeTest, AbsolutePathOfTheSecret) {
  // The target begins with two slashes. If only the first were stripped, the rest would be an
  // absolute path, and std::filesystem's "/" operator drops the left side when the right one is
  // absolute.
  const auto res = get("/" + (sandbox_.path() / "secret.css").string());
  EXPECT_NE(res.status, 200);
  EXPECT_EQ(res.body.find(kSecret), std::string::npos);
}

TEST_F(EscapeTest, LinksThatLeaveTheRootAreRefused) {
  fs::create_symlink(sandbox_.path() / "secret.css", root() / "file-link.css");
  fs::create_directory_symlink(sandbox_.path(), root() / "dir-link");
  // Same leading text as the root ("root" / "rootsibling"): a plain string
  // prefix test would let it through.
  fs::create_symlink(sandbox_.path() / "rootsibling/secret.css", root() / "sibling-link.css");
  fs::create_directory_symlink(sandbox_.path() / "rootsibling", root() / "sibling-dir");
  // This link stays inside the root but leads to the templates, so the folder check has to look at
  // the resolved path and not only at the first name in the request.
  fs::create_directory_symlink(root() / "templates", root() / "tpl");

  for (const char* target :
       {"/file-link.css", "/dir-link/secret.css", "/dir-link/rootsibling/secret.css",
        "/sibling-link.css", "/sibling-dir/secret.css", "/tpl/page.css"}) {
    const auto res = get(target);
    EXPECT_NE(res.status, 200) << target;
    EXPECT_EQ(res.body.find(kSecret), std::string::npos) << target;
  }
}

TEST_F(EscapeTest, RootReachedThroughALink) {
  // Resolved files lie below "root" while the context says "root-link". The root must be resolved
  // as well before the two are compared, or every file would seem to be outside.
  fs::create_directory_symlink(root(), sandbox_.path() / "root-link");
  WebContext ctx{sandbox_.path() / "root-link", server_, sessions_};
  TWebModule1 module(ctx);
  http::Response inside;
  module.dispatch(makeRequest("GET", "/js/app.js"), inside);
  EXPECT_EQ(inside.body, "app");
  http::Response outside;
  module.dispatch(makeRequest("GET", "/../secret.css"), outside);
  EXPECT_EQ(outside.body.find(kSecret), std::string::npos);
}

TEST_F(EscapeTest, LinksInsideTheRootAreFollowed) {
  // A link is judged by where it ends: this one stays within the root and outside the templates,
  // so it is served like any file.
  fs::create_symlink(root() / "js/app.js", root() / "alias.js");
  const auto res = get("/alias.js");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "app");
}

}  // namespace
}  // namespace trelvo::web::testing
