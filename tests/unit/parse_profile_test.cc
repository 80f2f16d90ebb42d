// The build's training of the tree-sitter parse profile
// (cmake/parse_profile/): whatever the training does, the build goes on, and
// the real objects get either the counts of this run or no profile at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "proc/process.h"
#include "tests_common.h"

namespace fs = std::filesystem;

namespace qv {
namespace {

// Runs the training step with a stand-in for the training program: the
// corpus folders it is given are the count files it writes, as an
// instrumented program would on its exit, before it exits with `status`.
struct TrainStep {
  TempDir dir;
  fs::path gen_a = dir.path() / "gen/a.c.o", gen_b = dir.path() / "gen/b.c.o";
  fs::path real_a = dir.path() / "real/a.c.o", real_b = dir.path() / "real/b.c.o";
  fs::path flags = dir.path() / "use-flags.rsp";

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
    const std::string objects =
        gen_a.string() + "|" + gen_b.string() + "=" + real_a.string() + "|" + real_b.string();
    proc::Spec spec;
    spec.program = QV_CMAKE_COMMAND;
    spec.args = {"-DTRAINER=" + trainer.string(),
                 "-DCORPUS=" + corpus,
                 "-DOBJECTS=" + objects,
                 "-DFLAGS=" + flags.string(),
                 "-P",
                 QV_PARSE_PROFILE_TRAIN_SCRIPT};
    auto out = proc::run(spec);
    EXPECT_TRUE(out.ok()) << out.error();
    return out.ok() ? *out : proc::Output{};
  }
};

TEST(ParseProfileTrainStep, RealObjectsGetThisRunsCountsOrNoProfile) {
  struct Case {
    const char* name;
    int status;
    bool a_trained, b_trained;  // the run wrote counts for a / b
    bool profile;               // the real objects are compiled with a profile
  };
  const Case cases[] = {
      {"both trained", 0, true, true, true},
      {"one object never entered", 0, true, false, true},
      {"training failed", 3, true, true, false},
      {"training failed before writing", 1, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrainStep step;
    // Counts left by an earlier run must not survive into this one.
    step.dir.write("gen/b.c.gcda", "stale");
    step.dir.write("real/a.c.gcda", "stale");
    step.dir.write("real/b.c.gcda", "stale");
    std::vector<fs::path> written;
    if (c.a_trained) written.push_back(step.gen_a);
    if (c.b_trained) written.push_back(step.gen_b);

    const proc::Output out = step.run(c.status, written);
    EXPECT_TRUE(out.success()) << out.err;  // never fails the build

    const std::string flags = slurp(step.flags);
    EXPECT_EQ(flags.find("-fprofile-use") != std::string::npos, c.profile) << flags;
    if (c.profile) {
      // What the run did not reach compiles as without a profile.
      EXPECT_NE(flags.find("-fprofile-partial-training"), std::string::npos) << flags;
    } else {
      EXPECT_EQ(flags, "");
    }
    for (const auto& [real, trained] :
         {std::pair{step.real_a, c.a_trained}, std::pair{step.real_b, c.b_trained}}) {
      const fs::path counts = TrainStep::counts(real);
      if (c.profile && trained) {
        EXPECT_EQ(slurp(counts), "run\n") << counts;
      } else {
        EXPECT_FALSE(fs::exists(counts)) << counts;
      }
    }
  }
}

TEST(ParseProfileTrainStep, MissingTrainingProgramBuildsWithoutProfile) {
  TrainStep step;
  step.dir.write("real/a.c.gcda", "stale");
  const proc::Output out = step.run(0, {step.gen_a}, "no-such-trainer");
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(slurp(step.flags), "");
  EXPECT_FALSE(fs::exists(TrainStep::counts(step.real_a)));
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
