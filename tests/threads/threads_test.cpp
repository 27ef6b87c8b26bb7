// SPDX-License-Identifier: MIT
// Separate plug-in objects loading on separate threads at once, through the loaded module as
// a host drives it: fourteen objects on fourteen threads, each loading a file of its own.
// Every round loads a fresh copy of the module, so the first loads meet a module whose
// messages nobody has looked up yet and on which no Initialize ran (or, every other round,
// only an Initialize without a language name). Each load must give what
// the same load gives alone: the result, every host call in order (messages, progress,
// writes), the bytes written and the data sum.
//
// A second test lets one more object call Initialize in a loop meanwhile, cycling through
// the built-in language, two translations and a missing one. The host must not do that, but
// the module must survive it: every message is then the text of its id in one of the
// languages, and the data stay exactly as alone.
//
// scripts/test.sh also runs this program under ThreadSanitizer. TOLVANE_TEST_LIGHT=1 (used
// under valgrind) runs fewer rounds.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "language/english_texts.h"
#include "support/catalogue_names.h"
#include "support/loaded_module.h"
#include "support/recording_host.h"
#include "support/srec_writer.h"
#include "support/temp_dir.h"
#include "tolvane/tolvane.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::Listed;
using testing::LoadedModule;
using testing::RecordingHost;

constexpr int kThreads = 14;

bool Light() {
    const char* light = std::getenv("TOLVANE_TEST_LIGHT");
    return light != nullptr && *light != '\0' && *light != '0';
}

// One thread's work: its file and request, and the buffers its host lists.
struct Job {
    std::string path;
    LoadRequest request;
    std::vector<BufferDescriptor> buffers;
};

// What one load gave, as the host saw it.
struct Outcome {
    int32_t result = -1;
    std::vector<std::string> calls;
    std::map<uint64_t, uint8_t> memory;
    uint64_t sum = 0;
};

Outcome Load(IFileParser& parser, const Job& job,
             const std::map<std::string, std::string>& names) {
    RecordingHost host;
    host.recordByteWrites = false;
    host.names = names;
    host.buffers = job.buffers;
    Outcome outcome;
    outcome.result = parser.LoadFile(job.path.c_str(), &host, &job.request, &host);
    parser.GetDataSum(&outcome.sum, 0);
    outcome.calls = std::move(host.calls);
    outcome.memory = std::move(host.memory);
    return outcome;
}

void ExpectSame(const Outcome& alone, const Outcome& got, const std::string& what) {
    EXPECT_EQ(got.result, alone.result) << what;
    EXPECT_EQ(got.calls, alone.calls) << what;
    EXPECT_EQ(got.sum, alone.sum) << what;
    EXPECT_TRUE(got.memory == alone.memory) << what << ": the bytes written differ";
}

// A translation whose texts all differ from the catalogue's and the English ones; that of
// IDS_PARSING_FILE is longer than the reporter's buffer, so it is cut at every lookup.
std::string TaggedTranslation() {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource>\n";
    for (int id = 1; id <= 16; ++id) {
        std::string value = "tagged " + std::to_string(id);
        if (id == 12)
            for (int k = 0; k < 100; ++k) value += "\xE4\xB8\xAD";  // 中
        xml += "  <string id=\"" + std::to_string(id) + "\" value=\"" + value + "\"/>\n";
    }
    return xml + "</resource>\n";
}

// Every text the module can give for an id, in any of the languages the second test
// installs, shown by the id's name: the catalogue, the shipped English and the tagged one.
std::map<std::string, std::string> EveryLanguagesNames() {
    std::map<std::string, std::string> names = testing::CatalogueNames();
    for (const auto& english : testing::EnglishTexts())
        names[english.second] = testing::CatalogueIdName(static_cast<int>(english.first));
    for (int id = 1; id <= 16; ++id)
        names["tagged " + std::to_string(id)] = testing::CatalogueIdName(id);
    // "tagged 12" and 100 characters of 3 bytes, cut to fit 259 bytes: 83 whole characters.
    std::string cut = "tagged 12";
    for (int k = 0; k < 83; ++k) cut += "\xE4\xB8\xAD";
    names[cut] = testing::CatalogueIdName(12);
    return names;
}

// A host tree with copies of the module in Plugins/ and translations in Language/: the
// shipped English one and the tagged one. Fourteen files to load, one for each thread.
class Tree {
public:
    Tree() {
        fs::create_directories(dir_.File("Plugins"));
        fs::create_directories(dir_.File("Language/English"));
        fs::copy_file(std::string(TOLVANE_BUILD_DIR) + "/Language/English/TolvaneEnglish.xml",
                      dir_.File("Language/English/TolvaneEnglish.xml"));
        fs::create_directories(dir_.File("Language/Tagged"));
        dir_.Write("Language/Tagged/TolvaneTagged.xml", TaggedTranslation());
        for (int t = 0; t < kThreads; ++t) jobs_.push_back(MakeJob(t));
    }

    // A copy of the module of its own, loaded fresh: nothing of an earlier copy carries over.
    std::string ModuleCopy(const std::string& name) {
        const std::string path = dir_.File("Plugins/" + name + ".so");
        fs::copy_file(TOLVANE_MODULE_PATH, path, fs::copy_options::overwrite_existing);
        return path;
    }
    void RemoveModuleCopy(const std::string& path) { fs::remove(path); }

    const std::vector<Job>& jobs() const { return jobs_; }

private:
    // Files of every address width, with gaps; some pre-filled first, some with a damaged
    // record (its checksum one too high), which adds an error message and the echoed line.
    Job MakeJob(int t) {
        const int type = t % 3 + 1;
        std::mt19937 random(static_cast<uint32_t>(t + 1));
        std::string text = testing::Record(0, 0, {'t', 'h', 'r', 'e', 'a', 'd'}) + "\r\n";
        uint64_t address = static_cast<uint64_t>(t) * 16;
        const int records = 120;
        for (int r = 0; r < records; ++r) {
            std::vector<uint8_t> data(1 + random() % 32);
            for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
            text += testing::Record(type, address, data) + "\r\n";
            address += data.size() + (random() % 5 == 0 ? 1 + random() % 64 : 0);
        }
        if (t % 2 == 1) {
            testing::RecordStyle damaged;
            damaged.badChecksum = true;
            text += testing::Record(1, 0, {0x12, 0x34}, damaged) + "\r\n";
        }
        text += testing::Record(5, records) + "\r\n" + testing::Record(10 - type, 0) + "\r\n";
        Job job;
        job.path = dir_.Write("file" + std::to_string(t) + ".srec", text);
        job.request = LoadRequest{};
        job.request.fillPatternLength = 1;
        job.request.bufferNumber = 1 + t % 4;
        if (t % 3 == 0) {
            job.request.fillBeforeLoad = 1;
            job.request.fillPattern[0] = static_cast<uint8_t>(0xA0 + t);
            job.buffers = {Listed(job.request.bufferNumber, 8192)};
        }
        return job;
    }

    testing::TempDir dir_;
    std::vector<Job> jobs_;
};

// Message boxes, counted from any thread.
void CountBox(void* count, const char*) { static_cast<std::atomic<int>*>(count)->fetch_add(1); }

// Each of kThreads threads makes `loads` loads of its job on an object of its own; all
// start together. Returns the outcomes by thread.
std::vector<std::vector<Outcome>> LoadOnThreads(const LoadedModule& module,
                                                const std::vector<Job>& jobs, int loads,
                                                const std::map<std::string, std::string>& names) {
    std::vector<std::unique_ptr<IFileParser>> parsers;
    for (int t = 0; t < kThreads; ++t) parsers.push_back(module.Create());
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            for (int k = 0; k < loads; ++k)
                outcomes[t].push_back(Load(*parsers[t], jobs[t], names));
        });
    }
    for (std::thread& thread : threads) thread.join();
    return outcomes;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        // The loads alone, on a copy of the module of their own.
        LoadedModule module(tree_.ModuleCopy("alone"));
        for (const Job& job : tree_.jobs()) {
            std::unique_ptr<IFileParser> parser = module.Create();
            alone_.push_back(Load(*parser, job, testing::CatalogueNames()));
        }
    }

    // Every load of a round gave what its job gives alone, and no message box was shown.
    void ExpectAsAlone(int round, int boxes, const std::vector<std::vector<Outcome>>& outcomes) {
        EXPECT_EQ(boxes, 0) << "round " << round;
        for (int t = 0; t < kThreads; ++t)
            for (const Outcome& outcome : outcomes[t])
                ExpectSame(alone_[t], outcome,
                           "round " + std::to_string(round) + ", thread " + std::to_string(t));
    }

    Tree tree_;
    std::vector<Outcome> alone_;
};

TEST_F(Threads, FirstLoadsOnFourteenThreadsGiveWhatEachGivesAlone) {
    const int rounds = Light() ? 2 : 20;
    for (int round = 0; round < rounds; ++round) {
        const std::string copy = tree_.ModuleCopy("round" + std::to_string(round));
        std::atomic<int> boxes{0};
        std::vector<std::vector<Outcome>> outcomes;
        {
            LoadedModule module(copy);
            module.setMessageBoxHandler(&CountBox, &boxes);
            // Initialize without a language name selects nothing and prepares nothing.
            if (round % 2 == 1) {
                EXPECT_EQ(module.Create()->Initialize(nullptr), 1);
            }
            outcomes = LoadOnThreads(module, tree_.jobs(), 2, testing::CatalogueNames());
            module.setMessageBoxHandler(nullptr, nullptr);
        }
        tree_.RemoveModuleCopy(copy);
        ExpectAsAlone(round, boxes.load(), outcomes);
        if (HasFailure()) return;
    }
}

TEST_F(Threads, InitializeDuringLoadsChangesOnlyTheLanguageOfMessages) {
    const int rounds = Light() ? 1 : 5;
    const std::map<std::string, std::string> names = EveryLanguagesNames();
    for (int round = 0; round < rounds; ++round) {
        const std::string copy = tree_.ModuleCopy("initialize" + std::to_string(round));
        std::atomic<int> boxes{0};
        std::atomic<bool> loading{true};
        int initializations = 0;
        std::vector<std::vector<Outcome>> outcomes;
        {
            LoadedModule module(copy);
            module.setMessageBoxHandler(&CountBox, &boxes);
            std::unique_ptr<IFileParser> initializer = module.Create();
            std::thread languages([&] {
                const char* const cycle[] = {"English", "Tagged", "Chinese", "Missing"};
                while (loading.load()) {
                    initializer->Initialize(cycle[initializations % 4]);
                    ++initializations;
                }
            });
            outcomes = LoadOnThreads(module, tree_.jobs(), Light() ? 2 : 6, names);
            loading.store(false);
            languages.join();
            module.setMessageBoxHandler(nullptr, nullptr);
        }
        tree_.RemoveModuleCopy(copy);
        std::printf("round %d: %d Initialize calls during the loads\n", round, initializations);
        ExpectAsAlone(round, boxes.load(), outcomes);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace tolvane
