// The layers of the source tree: every include goes to the file's own folder
// or down a layer, as the README's Layout table says.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "include_layers.h"

namespace fs = std::filesystem;

namespace {

// The whole file as one string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One line per problem, printed with a failing expectation.
std::string describe(const std::vector<IncludeProblem>& problems) {
    std::string text;
    for (const auto& p : problems) text += p.where + ": " + p.what + "\n";
    return text;
}

// A small tree in a temporary directory.
class FakeTree : public ::testing::Test {
protected:
    fs::path root_;
    void SetUp() override {
        // The random seed and the test name give each test its own directory, and remove_all
        // clears anything an earlier run left there.
        root_ = fs::temp_directory_path() /
                ("u3d-layers-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        // Parent folders are created first; the stream closes at the end of the statement.
        std::ofstream(root_ / path) << text;
    }
};

// The Layout section has four numbered rows. The second table's row has no number and is skipped,
// and the row under ## Next lies outside the section.
const char kReadme[] =
    "# x\n\n## Layout\n\ntext\n\n| layer | folder | what |\n|---|---|---|\n"
    "| 1 | `src/low/` | bottom |\n| 2 | `src/left/` | a |\n| 2 | `src/right/` | b |\n"
    "| 3 | `tools/` | programs |\n\n| folder | what |\n|---|---|\n| `docs/` | prose |\n\n## Next\n\n"
    "| 9 | `src/elsewhere/` | not in the section |\n";

TEST_F(FakeTree, TheTableIsReadFromItsSectionOnly) {
    LayerTable table = layers_from_markdown(kReadme, "## Layout");
    EXPECT_EQ(table, (LayerTable{{"src/low", 1}, {"src/left", 2}, {"src/right", 2}, {"tools", 3}}));
    EXPECT_TRUE(layers_from_markdown(kReadme, "## Missing").empty());
}

TEST_F(FakeTree, EachWrongDirectionIsReportedWithItsFileAndLine) {
    LayerTable table = layers_from_markdown(kReadme, "## Layout");
    write("src/low/a.h", "#pragma once\n#include <vector>\n#include \"low/b.h\"\n");
    write("src/low/b.cpp", "#include \"low/a.h\"\n\n  #include \"left/c.h\"\n");
    write("src/left/c.h", "#include \"low/a.h\"\n#include \"right/d.h\"\n");
    write("src/right/d.h", "#include \"unlisted/e.h\"\n#include \"helper.h\"\n#include \"other/x.h\"\n");
    write("src/unlisted/e.h", "\n");
    write("tools/server/f.cpp", "#include \"right/d.h\"\n#include \"low/a.h\"\n");
    write("src/left/notes.txt", "#include \"tools/x.h\"\n");

    std::vector<IncludeProblem> problems = find_include_problems(root_.string(), table);
    std::map<std::string, std::string> by_place;
    // Keyed by place, so two problems at one place would keep only the last.
    for (const auto& p : problems) by_place[p.where] = p.what;
    EXPECT_EQ(by_place, (std::map<std::string, std::string>{
                            {"src/low/b.cpp:3", "src/low (layer 1) includes src/left (layer 2)"},
                            {"src/left/c.h:2", "src/left includes src/right, another folder of layer 2"},
                            {"src/right/d.h:1", "src/unlisted is missing from the layer table"},
                            {"src/unlisted", "folder missing from the layer table"},
                        }))
        << describe(problems);
}

TEST_F(FakeTree, AFolderOfTheTableThatIsGoneIsReported) {
    write("src/low/a.h", "\n");
    std::vector<IncludeProblem> problems =
        find_include_problems(root_.string(), LayerTable{{"src/low", 1}, {"src/gone", 2}});
    ASSERT_EQ(problems.size(), 1u) << describe(problems);
    EXPECT_EQ(problems[0].where, "src/gone");
}

TEST(SourceTree, EveryIncludeGoesToItsOwnFolderOrALowerLayer) {
    LayerTable table = layers_from_markdown(read_text(fs::path(U3D_SOURCE_DIR) / "README.md"), "## Layout");
    // A renamed heading would give an empty table, and every folder of src would then be reported
    // as missing, so this stops the test first.
    ASSERT_TRUE(table.count("src/platform") && table.count("src/vm") && table.count("tools"))
        << "the README's Layout table was not found";
    std::vector<IncludeProblem> problems = find_include_problems(U3D_SOURCE_DIR, table);
    EXPECT_TRUE(problems.empty()) << describe(problems);
}

}  // namespace
