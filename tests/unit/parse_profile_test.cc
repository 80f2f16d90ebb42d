// The build's training of the tree-sitter parse profile
// (cmake/parse_profile/): whatever the training does, the build goes on, and
// the real objects get either the counts of this run or no profile at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "proc/process.h"
#include "tests_common.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// Runs the training step with a stand-in for the training program: the
// corpus folders it is given are the count files it writes, as an
// instrumented program would on its exit, before it exits with `status`.
// Two libraries: one of two objects (a grammar's parser and scanner), one of
// one.
struct TrainStep {
  TempDir dir;
  fs::path gen_a1 = dir.path() / "gen/a1.c.o", gen_a2 = dir.path() / "gen/a2.c.o";
  fs::path gen_b = dir.path() / "gen/b.c.o";
  fs::path real_a1 = dir.path() / "real/a1.c.o", real_a2 = dir.path() / "real/a2.c.o";
  fs::path real_b = dir.path() / "real/b.c.o";
  fs::path flags_a = dir.path() / "a.rsp", flags_b = dir.path() / "b.rsp";

  static fs::path counts(const fs::path& object) {
    return fs::path(object).replace_extension(".gcda");
  }

  proc::Output run(int status, const std::vector<fs::path>& written,
                   const fs::path& trainer_name = "trainer.sh") {
    const fs::path trainer = dir.path() / trainer_name;
    if (trainer_name == "trainer.sh") {
      dir.write("trainer.sh",
                "#!/bin/sh\nfor f; do mkdir -p \"$(dirname \"$f\")\"; echo run > \"$f\"; "
                "done\nexit " +
                    std::to_string(status) + "\n");
      fs::permissions(trainer, fs::perms::owner_all);
    }
    std::string corpus;
    for (const auto& f : written) corpus += (corpus.empty() ? "" : "|") + counts(f).string();
    const std::string libraries = flags_a.string() + "=" + gen_a1.string() + "|" + gen_a2.string() +
                                  "=" + real_a1.string() + "|" + real_a2.string() + "," +
                                  flags_b.string() + "=" + gen_b.string() + "=" + real_b.string();
    proc::Spec spec;
    spec.program = QV_CMAKE_COMMAND;
    spec.args = {"-DTRAINER=" + trainer.string(), "-DCORPUS=" + corpus, "-DLIBRARIES=" + libraries,
                 "-P", QV_PARSE_PROFILE_TRAIN_SCRIPT};
    auto out = proc::run(spec);
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? *out : proc::Output{};
  }
};

// A library's flags: the profile's, or none at all.
void expect_flags(const fs::path& flags_file, bool profile) {
  const std::string flags = slurp(flags_file);
  if (profile) {
    EXPECT_NE(flags.find("-fprofile-use"), std::string::npos) << flags_file;
    // What the run did not reach compiles as without a profile.
    EXPECT_NE(flags.find("-fprofile-partial-training"), std::string::npos) << flags_file;
  } else {
    EXPECT_EQ(flags, "") << flags_file;
  }
}

TEST(ParseProfileTrainStep, RealObjectsGetThisRunsCountsOrNoProfile) {
  struct Case {
    const char* name;
    int status;
    bool a1, a2, b;  // the run wrote counts for these objects
    bool profile_a, profile_b;
  };
  const Case cases[] = {
      {"all trained", 0, true, true, true, true, true},
      {"one library never entered", 0, true, true, false, true, false},
      {"one object of a library never entered", 0, true, false, true, true, true},
      {"training failed", 3, true, true, true, false, false},
      {"training failed before writing", 1, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrainStep step;
    // Counts left by an earlier run must not survive into this one.
    for (const char* stale :
         {"gen/a2.c.gcda", "gen/b.c.gcda", "real/a1.c.gcda", "real/a2.c.gcda", "real/b.c.gcda"})
      step.dir.write(stale, "stale");
    std::vector<fs::path> written;
    if (c.a1) written.push_back(step.gen_a1);
    if (c.a2) written.push_back(step.gen_a2);
    if (c.b) written.push_back(step.gen_b);

    const proc::Output out = step.run(c.status, written);
    EXPECT_TRUE(out.success()) << out.err;  // never fails the build

    expect_flags(step.flags_a, c.profile_a);
    expect_flags(step.flags_b, c.profile_b);
    for (const auto& [real, trained, profile] :
         {std::tuple{step.real_a1, c.a1, c.profile_a}, std::tuple{step.real_a2, c.a2, c.profile_a},
          std::tuple{step.real_b, c.b, c.profile_b}}) {
      const fs::path counts = TrainStep::counts(real);
      if (profile && trained) {
        EXPECT_EQ(slurp(counts), "run\n") << counts;
      } else {
        EXPECT_FALSE(fs::exists(counts)) << counts;
      }
    }
  }
}

TEST(ParseProfileTrainStep, MissingTrainingProgramBuildsWithoutProfile) {
  TrainStep step;
  step.dir.write("real/a1.c.gcda", "stale");
  const proc::Output out = step.run(0, {step.gen_a1}, "no-such-trainer");
  EXPECT_TRUE(out.success()) << out.err;
  expect_flags(step.flags_a, false);
  expect_flags(step.flags_b, false);
  EXPECT_FALSE(fs::exists(TrainStep::counts(step.real_a1)));
}

#ifdef QV_PARSE_PROFILE_TRAINER
// The real training program, its counts sent to a scratch folder.
TEST(ParseProfileTrainer, ParsesEachLanguageAndFailsOnAnEmptyCorpus) {
  TempDir counts;
  TempDir corpus;
  corpus.write("app/main.ts", "export function add(a: number, b: number) { return a + b; }\n");
  corpus.write("app/view.tsx", "export const V = () => <div className=\"x\">{1}</div>;\n");
  corpus.write("lib/index.js", "const x = require('./x');\nmodule.exports = { x };\n");
  corpus.write("py/mod.py", "import os\n\ndef f(x):\n    return os.path.join(x, 'y')\n");
  corpus.write("rs/lib.rs", "mod a;\npub fn f(x: u32) -> u32 { x + 1 }\n");
  corpus.write("rs/broken.rs", "fn (((\n");  // a syntax error still parses
  corpus.write("notes.txt", "not source");
  TempDir empty;

  struct Case {
    const TempDir* root;
    bool ok;
  };
  for (const auto& c : {Case{&corpus, true}, Case{&empty, false}}) {
    proc::Spec spec;
    spec.program = QV_PARSE_PROFILE_TRAINER;
    spec.args = {c.root->path().string()};
    spec.env_set = {{"GCOV_PREFIX", counts.path().string()}};
    const auto out = proc::run(spec);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(out->success(), c.ok) << out->out << out->err;
    if (!c.ok) continue;
    for (const char* line : {"typescript +1 files", "tsx +1 files", "javascript +1 files",
                             "python +1 files", "rust +2 files"}) {
      EXPECT_TRUE(std::regex_search(out->out, std::regex(line))) << line << "\n" << out->out;
    }
  }
}
#endif

}  // namespace
}  // namespace qv
