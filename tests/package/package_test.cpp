// The Debian package as a machine would get it: built by scripts/package,
// unpacked with dpkg-deb -x into a scratch root (never installed here: its
// udev rule and machine store would change this machine), its files, control
// data, desktop entry, icons, udev rule, man pages and conffile checked, and
// the installed panel run against the installed simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <QImage>
#include <QPainter>
#include <QXmlStreamReader>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/stores.h"
#include "device/backend_usb.h"
#include "device/session.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_env.h"
#include "xdesk/module_watch.h"
#include "xdesk/panel_home.h"
#include "xdesk/sim_process.h"

namespace hv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Strips trailing whitespace only and keeps any leading spaces; for example, "amd64\n" from dpkg
// becomes "amd64". It is used on command output and on control values.
std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// Built and unpacked once for all the tests below.
struct Package {
  // An empty deb means the build never finished. A non-empty error carries the build or dpkg-deb
  // output, and SetUp asserts on it so every fixture test stops with that message.
  std::string deb, error;
  test::TempDir root_dir;
  // The unpacked tree is a "root" subdirectory of the scratch directory. SetUpTestSuite creates it
  // before running dpkg-deb -x.
  std::string root() const { return root_dir.path() + "/root"; }
  // Keys keep dpkg-deb's "./" prefix, and directories keep their trailing slash.
  // FilesAndPermissions uses that slash to tell directories from files.
  std::map<std::string, std::string> listing;  // "./path" → "mode owner/group"
  // A folded field's continuation lines are appended after a "\n" and keep their leading space. So
  // Description holds the synopsis, then each body line.
  std::map<std::string, std::string> fields;   // control fields
  std::string conffiles;
};
// Shared by every PackageTest and owned by the suite: it is created in SetUpTestSuite and deleted
// in TearDownTestSuite. The UdevLine test never touches it.
Package* package = nullptr;

// An absent field reads as "". A missing field then fails its equality check with a readable value
// instead of a map lookup error.
std::string Field(const std::string& name) {
  auto it = package->fields.find(name);
  return it == package->fields.end() ? "" : it->second;
}

class PackageTest : public ::testing::Test {
 protected:
  // The package is built once for the suite, with a 25-minute limit, and run from the source
  // directory. Any failure stores the output in error and returns early, leaving deb, listing and
  // fields empty.
  static void SetUpTestSuite() {
    package = new Package;
    Package& p = *package;
    const test::RunResult built =
        test::Run({HVPANEL_SOURCE_DIR "/scripts/package", HVPANEL_PACKAGE_BUILD}, {},
                  std::chrono::minutes(25), HVPANEL_SOURCE_DIR);
    if (!built.ExitedWith(0)) {
      p.error = "scripts/package failed:\n" + built.out + built.err;
      return;
    }
    // The .deb name is the last line of the script's stdout. Searching back from size()-2 skips
    // the final newline. For example, "built\n/tmp/x.deb\n" finds the newline after "built", and
    // Trim drops the trailing one to give "/tmp/x.deb". With a one-line output rfind gives npos,
    // and npos+1 is 0, so the whole output is taken.
    p.deb = Trim(built.out.substr(built.out.rfind('\n', built.out.size() - 2) + 1));
    // A relative name is taken against the source directory, the directory the script ran in.
    if (p.deb.empty() || p.deb.front() != '/')
      p.deb = std::string(HVPANEL_SOURCE_DIR) + "/" + p.deb;
    fs::create_directories(p.root());
    const test::RunResult unpacked = test::Run({"dpkg-deb", "-x", p.deb, p.root()});
    const test::RunResult contents = test::Run({"dpkg-deb", "-c", p.deb});
    const test::RunResult control = test::Run({"dpkg-deb", "-f", p.deb});
    // The conffiles query's exit status is not checked here. Its output is compared whole in
    // TheMachineStoreIsAConffileAndNamesTheChip.
    const test::RunResult conffiles = test::Run({"dpkg-deb", "--info", p.deb, "conffiles"});
    if (!unpacked.ExitedWith(0) || !contents.ExitedWith(0) || !control.ExitedWith(0)) {
      p.error = "dpkg-deb failed on " + p.deb + ":\n" + unpacked.err + contents.err + control.err;
      return;
    }
    p.conffiles = conffiles.out;
    // "drwxr-xr-x root/root 0 2024-01-01 12:00 ./usr/bin/"
    std::istringstream lines(contents.out);
    // Each listing line is split into six whitespace-separated words, and only the mode, the owner
    // and the path are kept.
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string mode, owner, size, date, time, path;
      words >> mode >> owner >> size >> date >> time >> path;
      p.listing[path] = mode + " " + owner;
    }
    std::istringstream fields(control.out);
    std::string last;
    for (std::string line; std::getline(fields, line);) {
      // A blank line or one starting with a space continues the previous field.
      if (line.empty() || line[0] == ' ') {
        p.fields[last] += "\n" + line;
        continue;
      }
      const size_t colon = line.find(':');
      last = line.substr(0, colon);
      // Skips the colon and the space after it, so "Package: hvpanel" gives "hvpanel". A colon at
      // the very end of the line gives an empty value.
      p.fields[last] = Trim(line.substr(colon + 1 < line.size() ? colon + 2 : line.size()));
    }
  }
  static void TearDownTestSuite() {
    delete package;
    package = nullptr;
  }
  void SetUp() override { ASSERT_EQ(package->error, ""); }
  static std::string Root() { return package->root(); }
};

// The Debian revision is "-1", so the file must be named hvpanel_<version>-1_<arch>.deb, with the
// arch taken from this machine's dpkg.
TEST_F(PackageTest, NameVersionAndControlFieldsAreDebians) {
  const test::RunResult arch = test::Run({"dpkg", "--print-architecture"});
  const std::string version = HVPANEL_VERSION "-1";
  EXPECT_EQ(fs::path(package->deb).filename().string(),
            "hvpanel_" + version + "_" + Trim(arch.out) + ".deb");
  EXPECT_EQ(Field("Package"), "hvpanel");
  EXPECT_EQ(Field("Version"), version);
  EXPECT_EQ(Field("Architecture"), Trim(arch.out));
  EXPECT_EQ(Field("Section"), "electronics");
  EXPECT_EQ(Field("Priority"), "optional");
  // The Maintainer field needs a name, a space, then an address in angle brackets with one "@" and
  // no spaces.
  EXPECT_TRUE(std::regex_match(Field("Maintainer"), std::regex(".+ <[^ @]+@[^ @]+>")))
      << Field("Maintainer");
  // A synopsis line and a body of lines that fit a terminal.
  const std::string description = Field("Description");
  // rfind with position 0 is a starts-with test. The description must open with this exact
  // synopsis line. Every line, including the body lines with their leading space, must fit 80
  // columns.
  EXPECT_TRUE(description.rfind("operator panel for a laboratory high-voltage module\n", 0) == 0)
      << description;
  std::istringstream lines(description);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(PackageTest, DependsOnTheRuntimePackagesOnly) {
  std::set<std::string> names;
  std::istringstream items(Field("Depends"));
  // Items are split on commas, and only the first word of each is kept. So "libc6 (>= 2.34)"
  // counts as "libc6", and of an alternative "a | b" only "a" is kept.
  for (std::string item; std::getline(items, item, ',');) {
    std::istringstream words(item);
    std::string name;
    words >> name;
    names.insert(name);
  }
  for (const char* needed : {"libc6", "libstdc++6", "libqt6core6", "libqt6gui6", "libqt6widgets6",
                             "libusb-1.0-0", "fonts-liberation"})
    EXPECT_EQ(names.count(needed), 1u) << needed << " missing from: " << Field("Depends");
  // No build-only, sanitizer or test-framework package may be required. dpkg-query's Status must
  // show each name installed on the build machine.
  for (const std::string& name : names) {
    EXPECT_EQ(name.find("-dev"), std::string::npos) << name;
    EXPECT_EQ(name.find("asan"), std::string::npos) << name;
    EXPECT_EQ(name.find("ubsan"), std::string::npos) << name;
    EXPECT_EQ(name.find("gtest"), std::string::npos) << name;
    // Each one a real package: the build machine has it, as the libraries came from it.
    const test::RunResult known = test::Run({"dpkg-query", "-W", "-f=${Status}", name});
    EXPECT_NE(known.out.find("install ok installed"), std::string::npos) << name;
  }
}

TEST_F(PackageTest, FilesAndPermissions) {
  // Written in the listing's "mode owner/group" form so they compare directly with
  // package->listing values.
  const std::string exec = "-rwxr-xr-x root/root", data = "-rw-r--r-- root/root";
  std::map<std::string, std::string> want = {
      {"./usr/bin/hvpanel", exec},
      {"./usr/bin/hvmodule-sim", exec},
      {"./usr/bin/hvpanelctl", exec},
      {"./usr/share/dbus-1/interfaces/org.hvpanel.Panel1.xml", data},
      {"./usr/share/metainfo/org.hvpanel.Panel.metainfo.xml", data},
      {"./usr/share/lintian/overrides/hvpanel", data},
      {"./usr/share/applications/hvpanel.desktop", data},
      {"./usr/share/icons/hicolor/scalable/apps/hvpanel.svg", data},
      {"./lib/udev/rules.d/70-hvpanel.rules", data},
      {"./etc/xdg/hvpanel/machine.reg", data},
      {"./usr/share/man/man1/hvpanel.1.gz", data},
      {"./usr/share/man/man1/hvmodule-sim.1.gz", data},
      {"./usr/share/man/man1/hvpanelctl.1.gz", data},
      {"./usr/share/doc/hvpanel/copyright", data},
      {"./usr/share/doc/hvpanel/changelog.Debian.gz", data},
  };
  // The same eight PNG sizes that IconsHaveTheirSizesAndTheSvgIsThePicture loads.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    want["./usr/share/icons/hicolor/" + n + "x" + n + "/apps/hvpanel.png"] = data;
  }
  std::map<std::string, std::string> files;
  // Every directory must be 0755 and owned by root. Files are compared as a whole map, so a
  // missing file, an extra file or a wrong mode fails.
  for (const auto& [path, mode] : package->listing) {
    if (path.back() == '/')
      EXPECT_EQ(mode, "drwxr-xr-x root/root") << path;
    else
      files[path] = mode;
  }
  EXPECT_EQ(files, want);
  // What dpkg-deb -x wrote is what the listing says.
  for (const auto& [path, mode] : want) {
    struct stat st;
    // substr(1) drops the leading "." so the path hangs off the unpacked root. Masking with 07777
    // keeps the permission and set-id bits and drops the file-type bits.
    ASSERT_EQ(::stat((Root() + path.substr(1)).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, mode == exec ? 0755u : 0644u) << path;
  }
}

TEST_F(PackageTest, TheMachineStoreIsAConffileAndNamesTheChip) {
  // The conffiles list must hold exactly one entry, the machine store.
  EXPECT_EQ(package->conffiles, "/etc/xdg/hvpanel/machine.reg\n");
  // The path the panel's driver session opens, read from the installed store.
  test::SettingsEnv env;
  ::setenv("XDG_CONFIG_DIRS", (Root() + "/etc/xdg").c_str(), 1);
  std::string opened;
  // The opener only records the path it is given and returns a default OpenResult, so no device is
  // really opened.
  DeviceSession session(app::MachineDeviceName, [&opened](const std::string& path) {
    opened = path;
    return OpenResult{};
  });
  session.Open();
  // The store names the chip by vendor and product in hex with no serial. Parsing it gives 0x0FC5,
  // 0x1222 and an empty serial.
  EXPECT_EQ(opened, "usb:0FC5:1222");
  const std::optional<UsbAddress> chip = ParseUsbDeviceName(opened);
  ASSERT_TRUE(chip.has_value());
  EXPECT_EQ(chip->vendor, 0x0FC5);
  EXPECT_EQ(chip->product, 0x1222);
  EXPECT_EQ(chip->serial, "");
}

TEST_F(PackageTest, TheDesktopEntryIsValidAndItsProgramAndIconAreInstalled) {
  const std::string entry = Root() + "/usr/share/applications/hvpanel.desktop";
  // The validator must exit 0 and also print nothing, so even its hints fail the test.
  const test::RunResult valid = test::Run({"desktop-file-validate", entry});
  EXPECT_TRUE(valid.ExitedWith(0)) << valid.out << valid.err;
  EXPECT_EQ(valid.out + valid.err, "");
  const std::string text = test::ReadFile(entry);
  // The "\n" on both sides makes each key match only as a whole line. For example, "Exec=hvpanel
  // %U" or "XName=hvpanel" would not match.
  EXPECT_NE(text.find("\nName=hvpanel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=hvpanel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=hvpanel\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nTerminal=false\n"), std::string::npos) << text;
}

// The SVG's squares, painted: the same picture as the 32-pixel PNG.
QImage PaintSvgRects(const std::string& path, int size) {
  // Starts transparent, like the PNG's background.
  QImage img(size, size, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  QPainter p(&img);
  QXmlStreamReader xml(QByteArray::fromStdString(test::ReadFile(path)));
  while (!xml.atEnd()) {
    // Only rect start elements are painted, using integer x, y, width, height and a fill colour.
    // Any other element in the SVG is ignored, so the comparison with the PNG holds only for an
    // icon drawn from rects.
    if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"rect") continue;
    const auto a = xml.attributes();
    p.fillRect(QRect(a.value("x").toInt(), a.value("y").toInt(), a.value("width").toInt(),
                     a.value("height").toInt()),
               QColor(a.value("fill").toString()));
  }
  // A parse error fails the calling test, but the image painted so far is still returned.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  return img;
}

TEST_F(PackageTest, IconsHaveTheirSizesAndTheSvgIsThePicture) {
  const std::string dir = Root() + "/usr/share/icons/hicolor/";
  // A missing or unreadable PNG loads as a null image of size 0x0, so it fails the size check.
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string n = std::to_string(size);
    QImage png(QString::fromStdString(dir + n + "x" + n + "/apps/hvpanel.png"));
    EXPECT_EQ(png.size(), QSize(size, size)) << size;
  }
  // Converted to the painted image's format so that the equality test compares pixels in the same
  // format.
  const QImage png32 = QImage(QString::fromStdString(dir + "32x32/apps/hvpanel.png"))
                           .convertToFormat(QImage::Format_ARGB32);
  const std::string svg = dir + "scalable/apps/hvpanel.svg";
  // A 0 0 32 32 viewBox makes one SVG unit one pixel at size 32, which is why the rects are
  // painted unscaled.
  EXPECT_NE(test::ReadFile(svg).find("viewBox=\"0 0 32 32\""), std::string::npos);
  EXPECT_TRUE(PaintSvgRects(svg, 32) == png32) << "the SVG and the PNG differ";
  // Not a blank square: the drawing has its colours.
  std::set<QRgb> colours;
  // Counts distinct pixel values across all 32×32 pixels; transparent counts as one of them.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) colours.insert(png32.pixel(x, y));
  EXPECT_GE(colours.size(), 4u);
}

// One udev rule line as udev reads it: KEY[{attribute}]OP"value", separated
// by commas. Returns the problem, or "" for a sound line.
struct UdevPair {
  std::string key, attr, op, value;
};
// Reads one pair per loop from the start of rest (match_continuous): KEY, an optional {attr}, an
// operator, a quoted value, then a comma or the end of the line. For example, SUBSYSTEM=="usb",
// MODE="0660" reads SUBSYSTEM as a match, leaves ' MODE="0660"', then reads MODE as an assignment
// with no comma and returns "". On a problem, pairs keeps what was read before it.
std::string ParseUdevLine(const std::string& line, std::vector<UdevPair>& pairs) {
  static const std::set<std::string> match_only = {
      "ACTION",  "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER",
      "DRIVERS", "ATTRS",   "TAGS",   "TEST",    "PROGRAM",   "RESULT",     "CONST"};
  static const std::set<std::string> assign_only = {
      "OWNER", "GROUP", "MODE", "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS", "SECLABEL"};
  static const std::set<std::string> both = {"NAME", "SYMLINK", "ATTR", "SYSCTL", "ENV", "TAG"};
  static const std::set<std::string> need_attr = {"ATTR",   "ATTRS",    "ENV",
                                                  "SYSCTL", "SECLABEL", "CONST"};
  // "==" is tried before "=", so a match is never read as an assignment followed by a stray "=".
  // The value may contain backslash escapes, including \".
  static const std::regex pair_re(
      R"re(\s*([A-Z]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$))re");
  std::string rest = line;
  std::smatch m;
  // Stops on an empty or blank remainder, so a trailing comma with nothing after it still parses
  // cleanly.
  while (!rest.empty() && rest.find_first_not_of(" \t") != std::string::npos) {
    if (!std::regex_search(rest, m, pair_re, std::regex_constants::match_continuous))
      return "cannot read: " + rest;
    UdevPair p{m[1], m[2], m[3], m[4]};
    // Only == and != match; +=, -=, := and = assign.
    const bool match = p.op == "==" || p.op == "!=";
    if (!match_only.count(p.key) && !assign_only.count(p.key) && !both.count(p.key))
      return "unknown key " + p.key;
    if (match && assign_only.count(p.key)) return p.key + " cannot be matched";
    if (!match && match_only.count(p.key)) return p.key + " cannot be assigned";
    if (need_attr.count(p.key) && p.attr.empty()) return p.key + " needs {attribute}";
    pairs.push_back(p);
    // Without a comma the pattern has reached the end of the line, so there is nothing left to
    // read.
    const bool comma = m[5].length() > 0;
    rest = m.suffix().str();
    if (!comma) break;
  }
  return "";
}

TEST_F(PackageTest, TheUdevRuleParsesAndGivesTheChipToTheSeatAndToPlugdev) {
  const std::string path = Root() + "/lib/udev/rules.d/70-hvpanel.rules";
  // uaccess is applied by 73-seat-late.rules: this file must sort before it.
  EXPECT_LT(fs::path(path).filename().string(), "73-seat-late.rules");
  // systemd 253 and later check a rules file themselves (Debian 12 has 252).
  if (test::Run({"udevadm", "verify", "--help"}).ExitedWith(0)) {
    const test::RunResult verify = test::Run({"udevadm", "verify", path});
    EXPECT_TRUE(verify.ExitedWith(0)) << verify.out << verify.err;
  }
  std::vector<std::vector<UdevPair>> rules;
  std::istringstream lines(test::ReadFile(path));
  for (std::string line; std::getline(lines, line);) {
    // Blank lines and comments are skipped. Every other line must parse, and exactly one rule may
    // remain.
    if (line.empty() || line[0] == '#') continue;
    std::vector<UdevPair> pairs;
    EXPECT_EQ(ParseUdevLine(line, pairs), "") << line;
    rules.push_back(pairs);
  }
  ASSERT_EQ(rules.size(), 1u);
  std::map<std::string, std::string> got;
  // Each pair is keyed as KEY{attr}OP; for example, ATTR{idVendor}== maps to "0fc5". Comparing the
  // whole map fails on any extra or missing pair.
  for (const UdevPair& p : rules[0])
    got[p.key + (p.attr.empty() ? "" : "{" + p.attr + "}") + p.op] = p.value;
  const std::map<std::string, std::string> want = {{"SUBSYSTEM==", "usb"},
                                                   {"ENV{DEVTYPE}==", "usb_device"},
                                                   {"ATTR{idVendor}==", "0fc5"},
                                                   {"ATTR{idProduct}==", "1222"},
                                                   {"MODE=", "0660"},
                                                   {"GROUP=", "plugdev"},
                                                   {"TAG+=", "uaccess"}};
  EXPECT_EQ(got, want);
}

// Each case's expected text is a prefix of the result; a "cannot read: " result goes on with the
// unread rest of the line.
TEST(UdevLine, TheParseCheckRefusesWhatUdevRefuses) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(SUBSYSTEM=="usb", MODE="0660")", ""},
      {R"(SUBSYSTEM=="usb" MODE="0660")", "cannot read: "},  // no comma
      {R"(SUBSYSTEM=="usb", MODE=0660)", "cannot read: "},   // unquoted
      {R"(SUBSYSTEM="usb")", "SUBSYSTEM cannot be assigned"},
      {R"(MODE=="0660")", "MODE cannot be matched"},
      {R"(ATTR=="x")", "ATTR needs {attribute}"},
      {R"(VENDOR=="0fc5")", "unknown key VENDOR"},
      {R"(ATTR{idVendor}=="0fc5", TAG+="uaccess")", ""},
  };
  for (const auto& [line, problem] : cases) {
    std::vector<UdevPair> pairs;
    const std::string got = ParseUdevLine(line, pairs);
    EXPECT_EQ(got.substr(0, std::string(problem).size()), problem) << line << " → " << got;
    // A prefix of length zero matches anything, so a case expecting no problem also needs the
    // whole result to be empty.
    if (!*problem) {
      EXPECT_EQ(got, "") << line;
    }
  }
}

TEST_F(PackageTest, ManPagesRenderWithoutWarnings) {
  for (const char* page : {"hvpanel", "hvpanelctl", "hvmodule-sim"}) {
    const std::string path = Root() + "/usr/share/man/man1/" + page + ".1.gz";
    // The page path is passed as $0 to sh. -ww turns on all warnings and -z discards the output,
    // so any text on stderr is a warning or an error.
    const test::RunResult r =
        test::Run({"sh", "-c", "zcat \"$0\" | groff -man -Tutf8 -ww -z", path});
    EXPECT_TRUE(r.ExitedWith(0)) << page << ": " << r.err;
    EXPECT_EQ(r.err, "") << page;
    const test::RunResult text = test::Run({"sh", "-c", "zcat \"$0\"", path});
    // The NAME section must open with the page name, then " \- " and a summary.
    EXPECT_NE(text.out.find(std::string(".SH NAME\n") + page + " \\- "), std::string::npos) << page;
    // No "@" may appear anywhere in the page source.
    EXPECT_EQ(text.out.find('@'), std::string::npos) << page << ": a template name was left";
  }
}

// Software centres list the panel and offer it when the chip is plugged in.
TEST_F(PackageTest, TheAppStreamDataValidatesAndProvidesTheChipsModalias) {
  const std::string path = Root() + "/usr/share/metainfo/org.hvpanel.Panel.metainfo.xml";
  // Validated without network access. The modalias names the chip by vendor and product, with "d*"
  // matching any device revision.
  const test::RunResult valid = test::Run({"appstreamcli", "validate", "--no-net", path});
  EXPECT_TRUE(valid.ExitedWith(0)) << valid.out << valid.err;
  const std::string text = test::ReadFile(path);
  EXPECT_NE(text.find("<modalias>usb:v0FC5p1222d*</modalias>"), std::string::npos) << text;
  EXPECT_NE(text.find("<launchable type=\"desktop-id\">hvpanel.desktop</launchable>"),
            std::string::npos);
  EXPECT_NE(text.find("<release version=\"" HVPANEL_VERSION "\""), std::string::npos);
}

TEST_F(PackageTest, TheInterfaceFileIsTheOneTheServiceAnswersWith) {
  // The installed interface file must be byte-for-byte the one in automation/. The installed
  // client must report the build's version.
  EXPECT_EQ(test::ReadFile(Root() + "/usr/share/dbus-1/interfaces/org.hvpanel.Panel1.xml"),
            test::ReadFile(HVPANEL_SOURCE_DIR "/automation/org.hvpanel.Panel1.xml"));
  const test::RunResult version = test::Run({Root() + "/usr/bin/hvpanelctl", "--version"});
  EXPECT_EQ(version.out, "hvpanelctl " HVPANEL_VERSION "\n");
}

// lintian finds no error or warning that the package could mend.
TEST_F(PackageTest, LintianFindsNoErrorOrWarning) {
  // A tag-display limit of 0 shows every occurrence of a tag. Any line starting "E: " or "W: "
  // fails the test, and the run gets 5 minutes.
  const test::RunResult r =
      test::Run({"lintian", "--tag-display-limit", "0", package->deb}, {}, std::chrono::minutes(5));
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) << line;
  EXPECT_TRUE(r.ended) << r.err;
}

TEST_F(PackageTest, TheInstalledPanelRunsItsFirstPollAgainstTheInstalledSimulator) {
  const std::string bin = Root() + "/usr/bin/";
  const test::RunResult version = test::Run({bin + "hvpanel", "--version"});
  EXPECT_EQ(version.out, "hvpanel " HVPANEL_VERSION "\n");
  // The simulator is started from the unpacked binary, not from the build tree.
  xdesk::SimProcess sim(bin + "hvmodule-sim", {9876, "npulse"});
  ASSERT_TRUE(sim.ok());
  // A machine store of the test's, in front of the installed one.
  test::TempDir dir;
  // A scratch XDG layout keeps the panel off this user's real settings, state and runtime files.
  const std::string xdg = dir.path() + "/xdg", config = dir.path() + "/config",
                    runtime = dir.path() + "/run";
  fs::create_directories(xdg + "/hvpanel");
  fs::create_directories(runtime);
  // The XDG runtime directory is made owner-only (0700), as the base-directory rules require of
  // it.
  fs::permissions(runtime, fs::perms::owner_all);
  // This store comes first in XDG_CONFIG_DIRS, so it wins over the installed one and points the
  // panel at the simulator's socket.
  test::WriteFile(xdg + "/hvpanel/machine.reg", xdesk::MachineStoreText(sim.socket_path()));
  test::ChildProcess panel({bin + "hvpanel"}, {{"XDG_CONFIG_HOME", config},
                                               {"XDG_CONFIG_DIRS", xdg + ":" + Root() + "/etc/xdg"},
                                               {"XDG_RUNTIME_DIR", runtime},
                                               {"XDG_STATE_HOME", dir.path() + "/state"},
                                               {"QT_QPA_PLATFORM", "offscreen"}});
  // The first poll: the serial-number read, in a session of its own.
  xdesk::ModuleWatch watch(sim.trace_path());
  // Waits up to 30 s for the first poll in the simulator's trace, giving up early if the panel
  // exits. The panel must still be running afterwards.
  ASSERT_TRUE(watch.WaitPolled(0, 30s, [&] { return !panel.Running(); }));
  ASSERT_TRUE(panel.Running()) << panel.Outcome() << "\n" << panel.Stderr();
  // On SIGTERM the panel must exit 0 within 10 s. By then it has written Top and Left to user.reg
  // under XDG_CONFIG_HOME.
  panel.Signal(SIGTERM);
  ASSERT_TRUE(panel.Wait(10s));
  EXPECT_TRUE(panel.ExitedWith(0)) << panel.Outcome() << "\n" << panel.Stderr();
  const std::string stored = test::ReadFile(config + "/hvpanel/user.reg");
  EXPECT_NE(stored.find("\"Top\"="), std::string::npos) << stored;
  EXPECT_NE(stored.find("\"Left\"="), std::string::npos) << stored;
  // The installed client reads the journal the installed panel kept.
  const test::RunResult log =
      test::Run({bin + "hvpanelctl", "log"}, {{"XDG_STATE_HOME", dir.path() + "/state"}});
  EXPECT_TRUE(log.ExitedWith(0)) << log.err;
  EXPECT_NE(log.out.find("  start  hvpanel Rev:" HVPANEL_VERSION), std::string::npos) << log.out;
  EXPECT_NE(log.out.find("  close  hvpanel"), std::string::npos) << log.out;
  // Only the exit status of the plot is checked, not the SVG it writes.
  const test::RunResult plot = test::Run({bin + "hvpanelctl", "plot", "-o", dir.path() + "/p.svg"},
                                         {{"XDG_STATE_HOME", dir.path() + "/state"}});
  EXPECT_TRUE(plot.ExitedWith(0)) << plot.err;
}

}  // namespace
}  // namespace hv
