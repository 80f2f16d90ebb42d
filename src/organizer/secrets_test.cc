#include <gtest/gtest.h>

#include <filesystem>

#include "git_sandbox.h"
#include "organizer/apply.h"
#include "organizer/scan.h"
#include "organizer/scan_fixture.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

const Op* op_at(const ScanResult& r, const std::string& path) {
  for (const Op& op : r.ops)
    if (op.path == path) return &op;
  return nullptr;
}

TEST(SecretFiles, ByName) {
  struct Case {
    const char* path;
    bool secret;
  } cases[] = {
      {".env", true},
      {"config/.env.production", true},
      {"certs/server.PEM", true},
      {"deploy/id_ed25519", true},
      {"keys/store.p12", true},
      {"x.PFX", true},
      {"id_rsa", true},
      {".ENV.LOCAL", true},
      {".env.example", false},
      {"config/.env.sample", false},
      {".env.dist", false},
      {"id_rsa.pub", false},
      {"notes.env", false},
      {".envrc", false},
      {"pem", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_file(c.path), c.secret) << c.path;
}

TEST(SecretFiles, EnvironmentKeysNeverValues) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> keys;
  } cases[] = {
      {"plain lines",
       "export API_URL=x\n# DEBUG=1\r\nPORT = 80\nexport export NAME=1\n=orphan\nNOVALUE\n",
       {"API_URL", "PORT", "NAME"}},
      // Lines that are only a value must not leak into a committed file.
      {"bare values",
       "sk-live-4f9a=\npostgres://user:pa55@db/app?sslmode=require\n\"quoted\"=1\n",
       {}},
      {"a private key over several lines",
       "PRIVATE_KEY=\"-----BEGIN PRIVATE "
       "KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\nZm9vYmFyYmF6TAIL=\n"
       "-----END PRIVATE KEY-----\"\nAFTER=1\n",
       {"PRIVATE_KEY", "AFTER"}},
      {"a private key pasted without quotes",
       "PRIVATE_KEY=-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"
       "Zm9vYmFyYmF6TAIL=\n-----END PRIVATE KEY-----\nAFTER=1\n",
       {"PRIVATE_KEY", "AFTER"}},
      {"single quotes have no escapes", "A='one\\'\nB=2\n", {"A", "B"}},
      {"single quotes over several lines", "A='one\nLEAK=x\nend'\nB=2\n", {"A", "B"}},
      {"an escaped quote does not close", "A=\"say \\\"hi\nLEAK=1\nstill\"\nB=2\n", {"A", "B"}},
      {"closed on its own line", "A=\"x\" # note\nB='y'\nC=`z`\n", {"A", "B", "C"}},
      {"an open quote runs to the end", "A=\"never closed\nLEAK=1\n", {"A"}},
      {"a quote inside a bare value", "A=it's\nB=2\n", {"A", "B"}},
  };
  for (const auto& c : cases) EXPECT_EQ(env_keys(c.text), c.keys) << c.name;
}

TEST(SecretFiles, IgnoreLinesMatchOnlyTheirFile) {
  struct Case {
    const char* path;
    const char* line;
  } cases[] = {
      {"config/.env.production", "/config/.env.production"},
      {"#keys/id_rsa", "/\\#keys/id_rsa"},
      {"!x.pem", "/\\!x.pem"},
      {"a*b[1]?.pem", "/a\\*b\\[1]\\?.pem"},
      {"back\\slash.pem", "/back\\\\slash.pem"},
      {"trailing .pem  ", "/trailing .pem\\ \\ "},
      // A line break cannot stand in a rule: it would end the line and
      // start a rule for another file. Any one character stands for it.
      {"two\nlines.pem", "/two?lines.pem"},
      {"cr\r.pem", "/cr?.pem"},
  };
  for (const auto& c : cases) EXPECT_EQ(gitignore_literal(c.path), c.line) << c.path;
}

class SecretsScan : public ::testing::Test {
 protected:
  GitSandbox sandbox;
  TestRepo repo;

  ScanResult scan() {
    auto r = scan_project(repo.top());
    EXPECT_TRUE(r) << r.error();
    return r ? *r : ScanResult{};
  }
};

TEST_F(SecretsScan, EnvExampleListsKeysOnce) {
  repo.write(".env", "export API_URL=x\n# DEBUG=1\r\nPORT = 80\n=orphan\nNOVALUE\ntoken-abc\n");
  repo.write("config/.env.production", "PORT=443\nSECRET_KEY=hunter2\n");
  repo.commit_all("env");
  ScanResult r = scan();
  const Op* example = op_at(r, ".env.example");
  ASSERT_NE(example, nullptr);
  EXPECT_EQ(example->content, "API_URL=\nPORT=\nSECRET_KEY=\n");
  EXPECT_EQ(example->reason, "3 keys, no values, so others know what to set");
  const Finding* first = finding(r, "secret:.env");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title, ".env is committed to git");
  // Each secret also stays out of git once untracked, through the ignore
  // file's operation.
  EXPECT_EQ(first->ops, (std::vector<std::string>{"untrack-1", "create-3", "gitignore-4"}));
  EXPECT_EQ(finding(r, "secret:config/.env.production")->ops,
            (std::vector<std::string>{"untrack-2", "gitignore-4"}));
  // No value of the files appears anywhere in the answer.
  std::string text = scan_to_json(r).dump();
  for (const char* value : {"hunter2", "443", "token-abc", "orphan"})
    EXPECT_EQ(text.find(value), std::string::npos) << value;
}

TEST_F(SecretsScan, PemFirstInGitOrderCarriesTheExample) {
  repo.write("-a.pem", "key");
  repo.write(".env", "A=1\n");
  repo.commit_all("two");
  ScanResult r = scan();
  ASSERT_GE(r.findings.size(), 2u);
  EXPECT_EQ(r.findings[0].id, "secret:-a.pem");
  EXPECT_EQ(r.findings[0].ops, (std::vector<std::string>{"untrack-1", "create-3", "gitignore-4"}));
}

// A ".pem" file of certificates alone (a CA bundle a package ships) holds
// nothing secret, and the package needs it tracked; one with a private key
// in it, or that is no PEM text, is a secret as its name says.
TEST_F(SecretsScan, APemOfCertificatesAloneIsNoSecret) {
  const std::string cert =
      "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ==\n-----END CERTIFICATE-----\n";
  repo.write("certifi/cacert.pem", "# Issuer: CN=Root\n" + cert + cert);
  repo.write("keys/public.pem", "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n");
  repo.write("server/server.pem",
             cert + "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n");
  repo.write("server/legacy.PEM", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n");
  repo.write("server/opaque.pem", "binary or anything\n");
  repo.commit_all("pem");
  ScanResult r = scan();
  std::vector<std::string> secrets;
  for (const Finding& f : r.findings)
    if (f.id.starts_with("secret:")) secrets.push_back(f.id);
  EXPECT_EQ(secrets,
            (std::vector<std::string>{"secret:server/legacy.PEM", "secret:server/opaque.pem",
                                      "secret:server/server.pem"}));
}

// Git holds a symbolic link as the text of its target: a link named like
// a secret file (a package's .env or key leading to a shared one, or to
// where the machine keeps it) commits no secret, whatever it leads to.
TEST_F(SecretsScan, ALinkGitHoldsIsNoSecret) {
  repo.write("shared/.env", "API_KEY=1\n");
  repo.write("shared/dev.pem", "-----BEGIN PRIVATE KEY-----\nMIIE\n");
  repo.write("apps/web/README.md", "web\n");
  std::filesystem::create_symlink("../../shared/.env", repo.path() / "apps/web/.env");
  std::filesystem::create_symlink("../../shared/dev.pem", repo.path() / "apps/web/dev.pem");
  std::filesystem::create_symlink("/etc/ssl/private/site.pem", repo.path() / "site.pem");
  repo.commit_all("links");
  ScanResult r = scan();
  std::vector<std::string> secrets;
  for (const Finding& f : r.findings)
    if (f.id.starts_with("secret:")) secrets.push_back(f.id);
  EXPECT_EQ(secrets, (std::vector<std::string>{"secret:shared/.env", "secret:shared/dev.pem"}));
  EXPECT_EQ(op_at(r, "apps/web/.env"), nullptr);
  EXPECT_EQ(op_at(r, "site.pem"), nullptr);
}

TEST_F(SecretsScan, ExistingExampleFileStopsTheProposal) {
  repo.write(".env", "A=1\n");
  repo.commit_all("env");
  repo.write(".env.sample", "A=\n");
  ScanResult r = scan();
  EXPECT_NE(finding(r, "secret:.env"), nullptr);
  EXPECT_EQ(op_at(r, ".env.example"), nullptr);
}

TEST_F(SecretsScan, UntrackedSecretsStayOutOfGitAfterwards) {
  repo.write(".gitignore", "*.pem\n");
  repo.write(".env", "A=1\n");
  repo.write("config/.env.production", "B=2\n");
  repo.write("deploy/id_ed25519", "KEY\n");
  repo.write("certs/server.pem", "CERT\n");
  repo.write("README.md", "r");
  repo.git({"add", "-f", "."});
  repo.commit_all("secrets");
  ScanResult r = scan();
  const Op* ignore = op_at(r, ".gitignore");
  ASSERT_NE(ignore, nullptr);
  // .env is kept out by the ".env" entry, server.pem by "*.pem" already;
  // the others need lines of their own.
  EXPECT_EQ(ignore->content,
            "\n# Added by Quorvallen\n.env\n.env.local\n*.log\n.DS_Store\nThumbs.db\n"
            "/config/.env.production\n/deploy/id_ed25519\n");
  for (const char* path : {".env", "config/.env.production", "deploy/id_ed25519"})
    EXPECT_EQ(finding(r, std::string("secret:") + path)->ops.back(), ignore->id) << path;
  EXPECT_EQ(finding(r, "secret:certs/server.pem")->ops.size(), 1u);

  auto applied = apply_ops(repo.top(), r.ops);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->failed, std::vector<std::string>{});
  // The next "add everything" commits none of them again.
  repo.git({"add", "-A"});
  EXPECT_EQ(repo.git({"ls-files", ".env", "config", "deploy", "certs"}), "");
}

TEST_F(SecretsScan, GitignoreLinkInsideTheProjectIsReadThroughIt) {
  repo.write("config/gitignore", ".env\n.env.local\n*.log\n.DS_Store\n");
  std::filesystem::create_symlink("config/gitignore", repo.path() / ".gitignore");
  ScanResult r = scan();
  const Finding* f = finding(r, "gitignore");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->title, ".gitignore is missing 1 entries");
  const Op* op = op_at(r, ".gitignore");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op_to_json(*op)["type"], "append");
  auto applied = apply_ops(repo.top(), {*op});
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->failed, std::vector<std::string>{});
  EXPECT_EQ(repo.read("config/gitignore"),
            ".env\n.env.local\n*.log\n.DS_Store\n\n# Added by Quorvallen\nThumbs.db\n");
  EXPECT_TRUE(std::filesystem::is_symlink(repo.path() / ".gitignore"));
}

TEST_F(SecretsScan, SecretsTheTestsReadAreOptInFixtures) {
  repo.write(".gitignore", ".env\n.env.local\n*.log\n.DS_Store\nThumbs.db\n");
  repo.write("tests/test_apps/.env", "FIXTURE_ONLY=1\n");
  repo.write("examples/app/.env.test", "EXAMPLE_ONLY=1\n");
  repo.write("tests/test_examples.py", "load_dotenv(HERE / '../examples/app/.env.test')\n");
  repo.write("services/api/.env.production", "REAL=1\n");
  repo.write("deploy/app/.env.production", "ALSO_REAL=1\n");
  repo.write("docs/setup.md", "copy deploy/app/.env.production\n");  // not a test
  // A test elsewhere that writes the same path into a folder of its own.
  repo.write("src/tool/writer_test.cc", "write(tmp / \"services/api/.env.production\");\n");
  repo.write(".env", "ROOT=1\n");
  repo.write("tests/test_root.py", "load_dotenv('.env')\n");  // the root's own file
  repo.git({"add", "-f", "."});
  repo.commit_all("fixtures");
  ScanResult r = scan();

  struct Want {
    const char* path;
    bool fixture;
    const char* why;
  } wants[] = {
      {".env", false, ""},
      {"deploy/app/.env.production", false, ""},
      {"examples/app/.env.test", true,
       "tests/test_examples.py names it by path, so it is a fixture of the tests."},
      {"services/api/.env.production", false, ""},
      {"tests/test_apps/.env", true,
       "It lies in the test folder tests, so it is a fixture of the tests."},
  };
  for (const auto& w : wants) {
    const Finding* f = finding(r, std::string("secret:") + w.path);
    ASSERT_NE(f, nullptr) << w.path;
    EXPECT_EQ(f->opt_in, w.fixture) << w.path;
    if (!w.fixture) {
      EXPECT_EQ(f->severity, "critical") << w.path;
      EXPECT_EQ(f->weight, 30u) << w.path;
      continue;
    }
    EXPECT_EQ(f->severity, "warn") << w.path;
    EXPECT_EQ(f->weight, 0u) << w.path;
    EXPECT_EQ(f->detail, std::string(w.why) +
                             " Untracking it would break the project's tests for everyone who "
                             "clones it: tick it only if it holds real secrets.");
    // Its untrack comes with its own ignore line, both left to the user,
    // unless a rule keeps it out already (".env" does for the first).
    if (std::string(w.path) == "tests/test_apps/.env") {
      EXPECT_EQ(f->ops.size(), 1u);
      continue;
    }
    ASSERT_EQ(f->ops.size(), 2u) << w.path;
    const Op* ignore = nullptr;
    for (const Op& op : r.ops)
      if (op.id == f->ops[1]) ignore = &op;
    ASSERT_NE(ignore, nullptr);
    EXPECT_EQ(ignore->content, "/" + std::string(w.path) + "\n");
  }
  // Keys of fixtures stay out of the example file.
  EXPECT_EQ(op_at(r, ".env.example")->content, "ALSO_REAL=\nREAL=\nROOT=\n");
}

TEST_F(SecretsScan, NamesWithABackslashGetNoOperationThatCouldOnlyFail) {
  repo.write("keys\\server.pem", "-----BEGIN PRIVATE KEY-----\n");
  repo.write("README.md", "r");
  repo.commit_all("names");
  ScanResult r = scan();
  const Finding* f = finding(r, "secret:keys\\server.pem");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->ops.empty());
  EXPECT_NE(f->detail.find("git rm --cached"), std::string::npos);
  auto applied = apply_ops(repo.top(), r.ops);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->failed, std::vector<std::string>{});
}

TEST_F(SecretsScan, NamesThatAreNotUtf8GetNoOperationThatCouldOnlyFail) {
  const std::string latin1 = "caf\xe9";
  repo.write(latin1 + "/.env", "A=1\n");
  repo.write(latin1 + ".log", "log");
  repo.write(latin1 + ".md", "doc");
  repo.write("ok.log", "log");
  repo.commit_all("names");
  ScanResult r = scan();
  const Finding* f = finding(r, "secret:caf\xef\xbf\xbd/.env");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->ops.empty());
  EXPECT_EQ(f->severity, "critical");
  // Every operation proposed applies.
  auto applied = apply_ops(repo.top(), r.ops);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->failed, std::vector<std::string>{});
  EXPECT_EQ(repo.read(latin1 + ".log"), "log");
  EXPECT_FALSE(repo.exists("ok.log"));
  EXPECT_NO_THROW(scan_to_json(r).dump());
}

TEST(SecretsOutsideGit, NoTrackedFilesNoSecretFindings) {
  GitSandbox sandbox;
  TempDir dir;
  dir.write(".env", "A=1\n");
  auto r = scan_project(dir.path().string());
  ASSERT_TRUE(r);
  for (const Finding& f : r->findings) EXPECT_NE(f.id.rfind("secret:", 0), 0u) << f.id;
}

TEST(IgnoreFile, Table) {
  struct Case {
    const char* name;
    std::optional<std::string> gitignore;  // none: no file
    std::vector<std::string> stack_files;
    std::string type, content, title, detail;
    uint32_t weight;
  } cases[] = {
      {"covered by slashes and .env*",
       "/node_modules/\ndist/\n.env*\n*.log\n.DS_Store\nThumbs.db\n.vite\n",
       {"package.json"},
       "",
       "",
       "",
       "",
       0},
      {"no newline at the end",
       ".env\n.env.local\n.DS_Store\nThumbs.db",
       {},
       "append",
       "\n\n# Added by Quorvallen\n*.log\n",
       ".gitignore is missing 1 entries",
       "*.log",
       3},
      {"empty file caps at twelve",
       "",
       {},
       "append",
       "\n# Added by Quorvallen\n.env\n.env.local\n*.log\n.DS_Store\nThumbs.db\n",
       ".gitignore is missing 5 entries",
       ".env, .env.local, *.log, .DS_Store, Thumbs.db",
       12},
      {"case matters",
       ".env\n.env.local\n*.log\n.DS_Store\nthumbs.db\n",
       {},
       "append",
       "\n# Added by Quorvallen\nThumbs.db\n",
       ".gitignore is missing 1 entries",
       "Thumbs.db",
       3},
      {"missing in a rust project",
       std::nullopt,
       {"Cargo.toml"},
       "create",
       ".env\n.env.local\n*.log\n.DS_Store\nThumbs.db\ntarget/\n",
       "No .gitignore",
       "Git will pick up secrets, logs, OS files, build output.",
       15},
      {"patterns that cover the entries",
       ".env.*\n.env\n*.log\n**/.DS_Store\n[Tt]humbs.db\n__pycache__/\n*.py[cod]\n.venv/\n"
       "venv*/\n",
       {"requirements.txt"},
       "",
       "",
       "",
       "",
       0},
      {"patterns that cover other names",
       ".env\n.env.local\n*.logs\nlogs/*.log\n.DS_Store\nThumbs.db\n__pycache__\n*.pyo\n.venv\n"
       "venv\n",
       {"requirements.txt"},
       "append",
       "\n# Added by Quorvallen\n*.log\n*.pyc\n",
       ".gitignore is missing 2 entries",
       "*.log, *.pyc",
       6},
      {"python entries",
       ".env\n.env.local\n*.log\n.DS_Store\nThumbs.db\n",
       {"requirements.txt"},
       "append",
       "\n# Added by Quorvallen\n__pycache__/\n*.pyc\n.venv\nvenv/\n",
       ".gitignore is missing 4 entries",
       "__pycache__, *.pyc, .venv, venv",
       12},
  };
  for (const auto& c : cases) {
    GitSandbox sandbox;
    TempDir dir;
    dir.write("README.md", "r");
    if (c.gitignore) dir.write(".gitignore", *c.gitignore);
    for (const auto& f : c.stack_files) dir.write(f, "{}");
    auto r = scan_project(dir.path().string());
    ASSERT_TRUE(r);
    const Finding* f = finding(*r, "gitignore");
    if (c.type.empty()) {
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(f, nullptr) << c.name;
    const Op* op = op_at(*r, ".gitignore");
    ASSERT_NE(op, nullptr) << c.name;
    EXPECT_EQ(op_to_json(*op)["type"], c.type) << c.name;
    EXPECT_EQ(op->content, c.content) << c.name;
    EXPECT_EQ(f->title, c.title) << c.name;
    EXPECT_EQ(f->detail, c.detail) << c.name;
    EXPECT_EQ(f->weight, c.weight) << c.name;
    EXPECT_EQ(f->ops, std::vector<std::string>{op->id}) << c.name;
  }
}

TEST(IgnoreFile, RulesOfTheRepositoryAboveAPackageCount) {
  // A package of a larger repository is covered by the ignore files above
  // it: rules without a folder, and rules written for the package's path.
  GitSandbox sandbox;
  TestRepo repo;
  repo.write(".gitignore", "node_modules/\n/pkg/dist/\n*.log\n**/.DS_Store\n/.env\nother/.vite\n");
  repo.write("pkg/package.json", "{}");
  repo.write("pkg/README.md", "r");
  repo.commit_all("package");
  auto r = scan_project((repo.path() / "pkg").string());
  ASSERT_TRUE(r);
  const Finding* f = finding(*r, "gitignore");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->title, "No .gitignore");
  EXPECT_EQ(f->detail, "Git will pick up secrets, OS files, cache.");
  const Op* op = op_at(*r, ".gitignore");
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->content, ".env\n.env.local\nThumbs.db\n.vite\n");
}

TEST(IgnoreFile, UnreadableTextCountsAsMissing) {
  GitSandbox sandbox;
  TempDir dir;
  dir.write(".gitignore", std::string("\xff\xfe*.log\n"));
  auto r = scan_project(dir.path().string());
  ASSERT_TRUE(r);
  ASSERT_NE(finding(*r, "gitignore"), nullptr);
  EXPECT_EQ(finding(*r, "gitignore")->title, "No .gitignore");
}

}  // namespace
}  // namespace qv::organizer
