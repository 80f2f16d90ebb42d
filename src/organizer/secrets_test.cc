#include <gtest/gtest.h>

#include "git_sandbox.h"
#include "organizer/scan.h"
#include "tests_common.h"

namespace qv::organizer {
namespace {

const Finding* finding(const ScanResult& r, const std::string& id) {
  for (const Finding& f : r.findings)
    if (f.id == id) return &f;
  return nullptr;
}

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
    const char* line;
    std::optional<std::string> key;
  } cases[] = {
      {"export API_URL=x", "API_URL"},
      {"PORT = 80", "PORT"},
      {"export export NAME=1", "NAME"},
      {"# DEBUG=1", std::nullopt},
      {"=orphan", std::nullopt},
      {"NOVALUE", std::nullopt},
      // Lines that are only a value must not leak into a committed file.
      {"sk-live-4f9a=", std::nullopt},
      {"postgres://user:pa55@db/app?sslmode=require", std::nullopt},
      {"\"quoted\"=1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(env_key(c.line), c.key) << c.line;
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
  EXPECT_EQ(first->ops, (std::vector<std::string>{"untrack-1", "create-3"}));
  EXPECT_EQ(finding(r, "secret:config/.env.production")->ops,
            (std::vector<std::string>{"untrack-2"}));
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
  EXPECT_EQ(r.findings[0].ops, (std::vector<std::string>{"untrack-1", "create-3"}));
}

TEST_F(SecretsScan, ExistingExampleFileStopsTheProposal) {
  repo.write(".env", "A=1\n");
  repo.commit_all("env");
  repo.write(".env.sample", "A=\n");
  ScanResult r = scan();
  EXPECT_NE(finding(r, "secret:.env"), nullptr);
  EXPECT_EQ(op_at(r, ".env.example"), nullptr);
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
