/*
 * Checks PATH splitting, comparison, reference expansion and file parsing on their own first, then
 * the enriched PATH they serve, then the lookup of programs over a search path. The environment
 * comes from env_of and the files from a TempDir, so expected values can be written out in full;
 * Machine joins the two into a root and a home folder. Many tests are a table of cases run by one
 * loop, which streams the input or a label into the failure message. The last test differs: it
 * runs against the live system and so asserts little.
 */
#include "envpath/envpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "tests_common.h"

namespace qv {
namespace {
namespace fs = std::filesystem;

// The map is moved into the returned lookup, which therefore does not depend on the caller's
// variables. A name missing from the map counts as unset even if the real process has it, while a
// name mapped to "" is set and empty; expand_env_refs treats those two differently.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Sets the mode with chmod after the write, so the bits are exactly those asked for whatever the
// umask is. Tests pass 0644 or 0600 to get a file that exists but must not be taken as a program.
fs::path write_exe(const TempDir& dir, const std::string& rel, mode_t mode = 0755) {
  fs::path p = dir.write(rel, "#!/bin/sh\nexit 0\n");
  ::chmod(p.c_str(), mode);
  return p;
}

// A value with n colons gives n + 1 entries: "/a::/b" has two and gives three, the middle one
// empty. Spaces stay part of an entry, so trimming and dropping are left to the callers.
TEST(EnvPath, SplitsAtEveryColon) {
  struct Case {
    std::string value;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {""}},
      {"/a", {"/a"}},
      {"/a:/b", {"/a", "/b"}},
      {"/a:", {"/a", ""}},
      {":/a", {"", "/a"}},
      {"/a::/b", {"/a", "", "/b"}},
      {" /a : /b", {" /a ", " /b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_path(c.value), c.entries) << c.value;
}

// The comparison works on the text alone. "/usr/../bin" is not "/bin", since /usr may be a link
// and ".." would then lead elsewhere; "/home" is no match for "/homework" because whole components
// are compared, not prefixes.
TEST(EnvPath, ComparesPathsByComponents) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/usr/bin", "/usr/bin", true},
      {"/usr/bin", "/usr/bin/", true},
      {"/usr//bin", "/usr/bin", true},
      {"/usr/./bin", "/usr/bin", true},
      {"/usr/bin", "/usr/Bin", false},
      {"/usr/../bin", "/bin", false},
      {"/home", "/homework", false},
      {"usr/bin", "/usr/bin", false},
      {"./x", "x", false},
      {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(EnvPath, ExpandsReferencesFromTheEnvironment) {
  // SELF holds text that looks like a reference: a second scan would turn "$SELF" into "x" instead
  // of "$A". EMPTY is set but empty, so its reference vanishes, where one to an unset name stays.
  auto env = env_of({{"A", "x"}, {"ROOT", "/opt"}, {"SELF", "$A"}, {"EMPTY", ""}});
  struct Case {
    std::string in, out;
  } cases[] = {
      {"$ROOT/bin", "/opt/bin"},
      {"${ROOT}/bin", "/opt/bin"},
      {"${A}B", "xB"},
      {"$AB", "$AB"},                // the whole name is AB, which is unset
      {"$UNSET/bin", "$UNSET/bin"},  // unset: kept as written
      {"${UNSET}", "${UNSET}"},
      {"a$", "a$"},  // a lone '$'
      {"$/x", "$/x"},
      {"${A", "${A"},  // unclosed
      {"${}", "${}"},
      {"$SELF", "$A"},  // values are not scanned again
      {"$EMPTY/bin", "/bin"},
      {"$A$A", "xx"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_env_refs(c.in, env), c.out) << c.in;
}

TEST(EnvPath, ReadsTheLastPathAssignment) {
  TempDir dir;
  struct Case {
    std::string text;
    std::optional<std::string> path;
  } cases[] = {
      {"PATH=/a:/b\n", "/a:/b"},
      {"# PATH=/x\nLANG=C\n  PATH = \"/a:/b\"  \n", "/a:/b"},
      {"export PATH='/q'\n", "/q"},
      {"PATH=/a\nPATH=/b\n", "/b"},
      {"PATHS=/a\nMYPATH=/b\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each case reuses the same file name, so the answer must come from a fresh read at every
    // call. The key has to match as a whole: PATHS and MYPATH do not count as PATH.
    fs::path f = dir.write("env", c.text);
    EXPECT_EQ(read_path_assignment(f), c.path) << c.text;
  }
  // An unreadable file gives the same answer as one without an assignment, so a caller need not
  // test for the file first.
  EXPECT_EQ(read_path_assignment(dir.path() / "missing"), std::nullopt);
}

// A fixture machine: a root folder with etc/environment and a home folder.
struct Machine {
  // root() and home() only compute paths below this folder; neither creates anything. A test that
  // needs one of them to exist writes a file or folder into it.
  TempDir dir;
  fs::path root() const { return dir.path() / "root"; }
  std::string home() const { return (dir.path() / "home").string(); }
  std::string enriched(std::map<std::string, std::string> vars) const {
    // emplace leaves a HOME given by the test alone. It also means that this helper cannot show a
    // machine without HOME; such a test calls enriched_path directly.
    vars.emplace("HOME", home());
    return enriched_path(PathSources{root(), env_of(std::move(vars))});
  }
};

TEST(EnvPath, EnrichedOrderAndDuplicates) {
  Machine m;
  m.dir.write("root/etc/environment", "PATH=\"/usr/local/bin:/usr/bin:/usr/bin:$ROOT/sbin\"\n");
  // This file is read before 20-b.conf and its value is replaced, not merged, so /first must be
  // missing from the result.
  m.dir.write("home/.config/environment.d/10-a.conf", "PATH=/first\n");
  // Later files win; $HOME is expanded; a "~" entry is the home folder.
  m.dir.write("home/.config/environment.d/20-b.conf", "PATH=$HOME/bin:/usr/bin:~/tools\n");
  // The name sorts after 20-b.conf, so its PATH would win if files were not chosen by their .conf
  // ending.
  m.dir.write("home/.config/environment.d/notes.txt", "PATH=/ignored\n");
  // Created in the reverse of the expected order, which shows that the order is fixed by the code
  // and not by the disk. The home's own bin folder is never made, yet it is listed below because a
  // configured entry need not exist.
  fs::create_directories(m.dir.path() / "home/.cargo/bin");
  fs::create_directories(m.dir.path() / "home/.local/bin");
  const std::string h = m.home();
  // Of the process entries, "/usr/bin/" and "/usr//local/bin" are other spellings of listed
  // folders and are dropped. The first /opt/x is added, which makes the second a duplicate;
  // /Usr/bin stays because case matters.
  EXPECT_EQ(
      m.enriched({{"ROOT", "/r"}, {"PATH", "/usr/bin/:/opt/x:/usr//local/bin:/opt/x:/Usr/bin"}}),
      // Tool folders first; configured values are listed as written, even
      // twice; process entries only when not yet listed.
      h + "/.local/bin:" + h + "/.cargo/bin:/usr/local/bin:/usr/bin:/usr/bin:/r/sbin:" + h +
          "/bin:/usr/bin:" + h + "/tools:/opt/x:/Usr/bin");
}

TEST(EnvPath, DropsEmptyAndRelativeEntries) {
  Machine m;
  // Splitting gives "/a", "", ".", "bin" and an entry with a space before /b. The space has to be
  // trimmed before the test for an absolute path, or /b would be lost as relative.
  m.dir.write("root/etc/environment", "PATH=/a::.:bin: /b \n");
  EXPECT_EQ(m.enriched({{"PATH", ":/c:./node_modules/.bin:/d:"}}), "/a:/b:/c:/d");
  // An unset reference that leaves the entry relative is dropped too.
  m.dir.write("root/etc/environment", "PATH=$NOPE/bin:/opt/$NOPE\n");
  // The second entry is absolute even with its reference left in, so it is kept as written. PATH
  // is unset here and adds nothing.
  EXPECT_EQ(m.enriched({}), "/opt/$NOPE");
}

TEST(EnvPath, ToolFoldersOnlyWhereTheyExistAndHomeIsKnown) {
  Machine m;
  fs::create_directories(m.dir.path() / "home/.cargo/bin");
  // Something with the right name is not enough: a plain file here must not be listed.
  m.dir.write("home/.bun/bin", "a file, not a folder");
  fs::create_directories(m.dir.path() / "elsewhere");
  fs::create_directories(m.dir.path() / "home/.local");
  // A link to a folder counts as a folder, and it is listed under its own path, not under that of
  // its target.
  fs::create_directory_symlink(m.dir.path() / "elsewhere", m.dir.path() / "home/.local/bin");
  const std::string h = m.home();
  EXPECT_EQ(m.enriched({{"PATH", "/usr/bin"}}), h + "/.local/bin:" + h + "/.cargo/bin:/usr/bin");
  // Already listed under another spelling: not added again, and left where
  // the PATH puts it.
  EXPECT_EQ(m.enriched({{"PATH", "/usr/bin:" + h + "//.cargo/bin/"}}),
            h + "/.local/bin:/usr/bin:" + h + "//.cargo/bin/");
  // Without HOME neither the user value nor the tool folders are read.
  EXPECT_EQ(enriched_path(PathSources{m.root(), env_of({{"PATH", "/usr/bin"}})}), "/usr/bin");
  // No source at all gives the empty text.
  EXPECT_EQ(enriched_path(PathSources{m.root(), env_of({})}), "");
}

// Where the usual installers put a user's tools, laid out as they leave
// them; each is added when it exists.
TEST(EnvPath, ToolFoldersOfTheUsualInstallers) {
  struct Case {
    std::string what;
    std::map<std::string, std::string> files;  // relative to the fixture; "dir" makes a folder
    // A leading "$H" stands for the fixture's home folder, whose path is not known until the loop
    // below has made the machine.
    std::map<std::string, std::string> vars;
    std::string added;  // relative to the home folder, "" for none
  } cases[] = {
      {"~/bin", {{"home/bin", "dir"}}, {}, "bin"},
      {"npm prefix of ~/.npmrc",
       {{"home/.npmrc", "; user config\nprefix = ~/.npm-global\n"},
        {"home/.npm-global/bin", "dir"}},
       {},
       ".npm-global/bin"},
      {"npm prefix with ${HOME}",
       {{"home/.npmrc", "prefix=\"${HOME}/.npm-packages\"\n"}, {"home/.npm-packages/bin", "dir"}},
       {},
       ".npm-packages/bin"},
      {"npm prefix from the environment",
       {{"home/.npmrc", "prefix=/nowhere\n"}, {"home/npm/bin", "dir"}},
       {{"NPM_CONFIG_PREFIX", "$H/npm"}},
       "npm/bin"},
      {"volta", {{"home/.volta/bin", "dir"}}, {}, ".volta/bin"},
      {"pnpm", {{"home/.local/share/pnpm", "dir"}}, {}, ".local/share/pnpm"},
      {"pnpm under XDG_DATA_HOME",
       {{"home/data/pnpm", "dir"}},
       {{"XDG_DATA_HOME", "$H/data"}},
       "data/pnpm"},
      {"nvm default by full version",
       {{"home/.nvm/alias/default", "v20.11.1\n"},
        {"home/.nvm/versions/node/v20.11.1/bin", "dir"},
        {"home/.nvm/versions/node/v22.1.0/bin", "dir"}},
       {},
       ".nvm/versions/node/v20.11.1/bin"},
      {"nvm default by major version: the newest that fits",
       {{"home/.nvm/alias/default", "20"},
        {"home/.nvm/versions/node/v20.9.0/bin", "dir"},
        {"home/.nvm/versions/node/v20.11.1/bin", "dir"},
        {"home/.nvm/versions/node/v200.0.0/bin", "dir"},
        {"home/.nvm/versions/node/v22.1.0/bin", "dir"}},
       {},
       ".nvm/versions/node/v20.11.1/bin"},
      {"nvm default through lts aliases",
       {{"home/.nvm/alias/default", "lts/*\n"},
        {"home/.nvm/alias/lts/*", "lts/iron\n"},
        {"home/.nvm/alias/lts/iron", "v20.11.1\n"},
        {"home/.nvm/versions/node/v20.11.1/bin", "dir"},
        {"home/.nvm/versions/node/v22.1.0/bin", "dir"}},
       {},
       ".nvm/versions/node/v20.11.1/bin"},
      {"nvm default node: the newest",
       {{"home/.nvm/alias/default", "node"},
        {"home/.nvm/versions/node/v9.0.0/bin", "dir"},
        {"home/.nvm/versions/node/v22.1.0/bin", "dir"}},
       {},
       ".nvm/versions/node/v22.1.0/bin"},
      {"nvm default system, or no default: none",
       {{"home/.nvm/alias/default", "system"}, {"home/.nvm/versions/node/v22.1.0/bin", "dir"}},
       {},
       ""},
      {"nvm without a default", {{"home/.nvm/versions/node/v22.1.0/bin", "dir"}}, {}, ""},
      {"nvm in NVM_DIR",
       {{"home/n/alias/default", "22"}, {"home/n/versions/node/v22.1.0/bin", "dir"}},
       {{"NVM_DIR", "$H/n"}},
       "n/versions/node/v22.1.0/bin"},
      {"fnm default",
       {{"home/.local/share/fnm/node-versions/v20.11.1/installation/bin", "dir"},
        {"home/.local/share/fnm/aliases/default",
         "link:home/.local/share/fnm/node-versions/v20.11.1/installation"}},
       {},
       ".local/share/fnm/aliases/default/bin"},
  };
  // A new Machine for each case keeps one installer's folders from showing up in the next. The
  // version cases are chosen so that comparing text would fail: for "20", v20.11.1 must beat
  // v20.9.0 and v200.0.0 must not fit; for "node", v22.1.0 must beat v9.0.0.
  for (const Case& c : cases) {
    Machine m;
    const std::string h = m.home();
    fs::create_directories(h);
    for (const auto& [rel, content] : c.files) {
      const fs::path p = m.dir.path() / rel;
      if (content == "dir") {
        fs::create_directories(p);
      } else if (content.starts_with("link:")) {
        fs::create_directories(p.parent_path());
        // The target is made absolute, as a relative one would be resolved from the link's own
        // folder. The map is walked in key order, so fnm's "aliases" link is made before the
        // "node-versions" folder it points to; a link may dangle until then.
        fs::create_directory_symlink(m.dir.path() / content.substr(5), p);
      } else {
        m.dir.write(rel, content);
      }
    }
    std::map<std::string, std::string> vars{{"PATH", "/usr/bin"}};
    // Taken by value because the case is const and v is rewritten: "$H/npm" becomes the home path
    // followed by "/npm".
    for (auto [k, v] : c.vars) {
      if (v.starts_with("$H")) v = h + v.substr(2);
      vars[k] = v;
    }
    // The tool folder must come in front of the system's; an empty `added` means that the PATH
    // comes out unchanged.
    EXPECT_EQ(m.enriched(vars), c.added.empty() ? "/usr/bin" : h + "/" + c.added + ":/usr/bin")
        << c.what;
  }
}

// A version the user chose in the shell that started us stays in force, and
// snap's launchers follow the system's folders.
TEST(EnvPath, ChosenNodeVersionAndSnap) {
  Machine m;
  const std::string h = m.home();
  m.dir.write("home/.nvm/alias/default", "22\n");
  fs::create_directories(m.dir.path() / "home/.nvm/versions/node/v22.1.0/bin");
  fs::create_directories(m.dir.path() / "home/.nvm/versions/node/v18.0.0/bin");
  fs::create_directories(m.dir.path() / "home/.local/share/fnm/aliases/default/bin");
  // Made below the fixture's root, since the snap folder is looked for there and not on the real
  // machine.
  fs::create_directories(m.root() / "snap/bin");
  // Ends in ':' so that it can be put straight in front of a case's PATH.
  const std::string defaults =
      h + "/.nvm/versions/node/v22.1.0/bin:" + h + "/.local/share/fnm/aliases/default/bin:";
  const std::string v18 = h + "/.nvm/versions/node/v18.0.0/bin";
  const std::string snap = (m.root() / "snap/bin").string();
  struct Case {
    std::string path, enriched;
  } cases[] = {
      {"/usr/bin", defaults + "/usr/bin:" + snap},
      {v18 + ":/usr/bin", v18 + ":/usr/bin:" + snap},
      {"/run/user/1/fnm_multishells/9_1/bin:/usr/bin",
       "/run/user/1/fnm_multishells/9_1/bin:/usr/bin:" + snap},
      {"/usr/bin:" + snap + "/", defaults + "/usr/bin:" + snap + "/"},
  };
  // One machine serves all cases because enriched_path only reads it. A PATH naming a version of
  // either nvm or fnm holds back the defaults of both, and a snap folder already listed with a
  // trailing '/' is not added twice.
  for (const Case& c : cases) EXPECT_EQ(m.enriched({{"PATH", c.path}}), c.enriched) << c.path;
}

TEST(EnvPath, ResolvesBareNamesOverTheSearchPath) {
  TempDir dir;
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c";
  write_exe(dir, "a/noexec", 0644);
  write_exe(dir, "b/noexec");
  fs::create_directories(a / "tool");  // a folder named like the tool
  write_exe(dir, "b/tool");
  write_exe(dir, "c/tool");
  fs::create_directories(dir.path() / "d");
  fs::create_symlink(b / "tool", dir.path() / "d/linked");
  fs::create_symlink(dir.path() / "missing", dir.path() / "d/dangling");
  // This program exists and can be run from the base folder, so finding nothing for "planted"
  // proves that the folder was not searched.
  write_exe(dir, "cwd/planted");
  const std::string search =
      a.string() + ":" + b.string() + ":" + c.string() + ":" + (dir.path() / "d").string();
  const fs::path cwd = dir.path() / "cwd";

  struct Case {
    std::string name;
    std::string search;
    std::optional<fs::path> hit;
  } cases[] = {
      {"tool", search, b / "tool"},                 // the folder is passed over, first file wins
      {"noexec", search, b / "noexec"},             // no execute bit: passed over
      {"linked", search, dir.path() / "d/linked"},  // the link's own path
      {"dangling", search, std::nullopt},
      {"absent", search, std::nullopt},
      {"", search, std::nullopt},
      // An empty or relative entry never means the current folder.
      {"planted", ":" + search, std::nullopt},
      {"planted", ".:cwd", std::nullopt},
      {"tool", "~/c", std::nullopt},  // HOME is not the fixture
  };
  for (const Case& cs : cases)
    EXPECT_EQ(resolve_command(cs.name, cs.search, cwd), cs.hit) << cs.name;

  // The table above used the process's HOME; with HOME set to the fixture, the same "~/c" entry
  // becomes its c folder and the tool is found.
  auto home = env_of({{"HOME", dir.path().string()}});
  EXPECT_EQ(resolve_command("tool", "~/c", cwd, home), c / "tool");
}

TEST(EnvPath, ResolvesPathsWithoutTheSearchPath) {
  TempDir dir;
  const fs::path exe = write_exe(dir, "cwd/bin/tool");
  write_exe(dir, "cwd/plain", 0600);
  // Reachable over the search path, so that "nope/tool" would wrongly succeed if a failed path
  // fell back to looking up its last component.
  write_exe(dir, "elsewhere/tool");
  const fs::path cwd = dir.path() / "cwd";
  const std::string search = (dir.path() / "elsewhere").string();
  struct Case {
    std::string name;
    std::optional<fs::path> hit;
  } cases[] = {
      {exe.string(), exe},
      {"bin/tool", cwd / "bin/tool"},
      {"./bin/tool", cwd / "bin/tool"},
      {"./plain", std::nullopt},
      {"bin", std::nullopt},  // a bare name is never sought in the current folder
      {(cwd / "bin").string(), std::nullopt},
      {"nope/tool", std::nullopt},
  };
  // fs::path compares component by component, so the "./bin/tool" case also requires that the
  // leading "." is gone from the answer.
  for (const Case& c : cases) EXPECT_EQ(resolve_command(c.name, search, cwd), c.hit) << c.name;
  // A relative path needs a base folder.
  EXPECT_EQ(resolve_command("bin/tool", search, std::nullopt), std::nullopt);
  EXPECT_EQ(resolve_command(exe.string(), search, std::nullopt), exe);
}

TEST(EnvPath, ResolvesOverTheLiveEnrichedPath) {
  // /bin/sh exists on every machine this runs on.
  auto sh = resolve_command("sh");
  // Stops the test here when nothing was found, before the next line reads the empty optional.
  ASSERT_TRUE(sh.has_value());
  EXPECT_TRUE(sh->is_absolute());
  // Expected unchanged even where /bin is itself a link, because links are not resolved in the
  // answer.
  EXPECT_EQ(resolve_command("/bin/sh"), fs::path("/bin/sh"));
}

}  // namespace
}  // namespace qv
