// Replays the table reader's fuzz seeds (among them the damaged files that once made it
// loop or crash) through the fuzz target's own entry point, so that every build, with
// and without sanitizers, checks them again. The corpus folder is the first argument.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::string corpus;

TEST(SRFuzzCorpus, EverySeedIsHandled)
{
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    size_t seeds = 0;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
        ++seeds;
    }
    EXPECT_GT(seeds, 0u);
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        corpus = argv[1];
    return RUN_ALL_TESTS();
}
