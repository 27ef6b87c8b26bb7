// SPDX-License-Identifier: MIT
// tolvane._tolvane: the Python host of the module. The public API (tolvane/__init__.py)
// reads its arguments and wraps what this gives back; here the module is loaded, driven
// with the interpreter lock released, and the buffer it wrote is read out.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <langinfo.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "interpreter_lock.h"
#include "load_session.h"
#include "tolvane/host_library.h"

namespace py = pybind11;

namespace tolvane_python {

// A file name as the system takes it: the bytes of a str, bytes or os.PathLike argument,
// by os.fsencode's rules (names from os.fsdecode give their bytes back).
struct FsPath {
    std::string bytes;
};

}  // namespace tolvane_python

namespace pybind11::detail {

// Taken by PyUnicode_FSConverter, as the os module takes a path: TypeError for anything but
// a path, "ValueError: embedded null byte" for a name that the system would cut short.
template <>
struct type_caster<tolvane_python::FsPath> {
    PYBIND11_TYPE_CASTER(tolvane_python::FsPath, const_name("Union[str, bytes, os.PathLike]"));

    bool load(handle source, bool) {
        // Only what os.fspath takes: anything else is another overload's (and TypeError).
        if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr()) &&
            !PyObject_HasAttrString(source.ptr(), "__fspath__"))
            return false;
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(source.ptr(), &encoded) == 0) throw error_already_set();
        value.bytes.assign(PyBytes_AS_STRING(encoded),
                           static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        Py_DECREF(encoded);
        return true;
    }
};

}  // namespace pybind11::detail

namespace tolvane_python {

namespace {

using tolvane::host::Range;

// Failures that become tolvane.ModuleError and tolvane.InputError.
struct PathFailure : std::runtime_error {
    PathFailure(const char* kind, std::string path, const std::string& reason)
        : std::runtime_error(reason), kind(kind), path(std::move(path)) {}
    const char* kind;  // the name of the Python class
    std::string path;
};

// Memory that ran out outside the module (a page of the buffer, a message kept): MemoryError,
// saying what was being done.
struct MemoryFailure : std::runtime_error {
    explicit MemoryFailure(const std::string& text) : std::runtime_error(text) {}
};

// "PATH: reason" from the host library, as the reason alone.
std::string ReasonOf(const std::string& error, const std::string& path) {
    const std::string prefix = path + ": ";
    return error.compare(0, prefix.size(), prefix) == 0 ? error.substr(prefix.size()) : error;
}

// A file name, or a text that holds one, as a str: as os.fsdecode gives it, bytes that do
// not decode kept as surrogate escapes.
py::str FsText(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// A text of the module as a str. The module writes the codeset of the locale, and UTF-8
// when that is plain ASCII (the C locale); bytes that do not decode are kept as surrogate
// escapes, as the file system's names are.
py::str LocaleText(const std::string& text) {
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = tolvane::host::PlainAsciiCodeset() || codeset == nullptr ||
                      codeset[0] == '\0' || std::strcmp(codeset, "UTF-8") == 0;
    PyObject* decoded =
        utf8 ? PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                     "surrogateescape")
              : PyUnicode_DecodeLocale(text.c_str(), "surrogateescape");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// Checks for signals and calls the progress function, with the interpreter lock taken for
// just that. The first Python exception stops the load; it is raised again by Rethrow. Once
// the interpreter finalises on another thread, the load stops without a poll.
class PythonPoller final : public Poller {
public:
    explicit PythonPoller(PyObject* progress) : progress_(progress) {}
    ~PythonPoller() {
        if (type_ != nullptr || value_ != nullptr || traceback_ != nullptr) {
            py::gil_scoped_acquire gil;
            Py_XDECREF(type_);
            Py_XDECREF(value_);
            Py_XDECREF(traceback_);
        }
    }
    PythonPoller(const PythonPoller&) = delete;
    PythonPoller& operator=(const PythonPoller&) = delete;

    bool Poll(uint64_t position, uint64_t total, std::size_t file) override {
        UnlockedInterpreter* unlocked = UnlockedInterpreter::Current();
        if (unlocked == nullptr || !unlocked->Relock()) return false;
        bool go = true;
        if (PyErr_CheckSignals() != 0) {
            go = Capture();
        } else if (progress_ != nullptr) {
            PyObject* result = PyObject_CallFunction(progress_, "KKn", static_cast<unsigned long long>(position),
                                                     static_cast<unsigned long long>(total),
                                                     static_cast<Py_ssize_t>(file));
            if (result == nullptr)
                go = Capture();
            else
                Py_DECREF(result);
        }
        unlocked->Unlock();
        return go;
    }
    bool Stranded() override {
        const UnlockedInterpreter* unlocked = UnlockedInterpreter::Current();
        return unlocked != nullptr && unlocked->Gone();
    }

    // With the interpreter lock held: raises the exception that stopped the load, if any.
    void Rethrow() {
        if (type_ == nullptr) return;
        PyErr_Restore(type_, value_, traceback_);
        type_ = value_ = traceback_ = nullptr;
        throw py::error_already_set();
    }

private:
    bool Capture() {
        PyErr_Fetch(&type_, &value_, &traceback_);
        return false;
    }

    PyObject* progress_;  // borrowed from the caller of load(), which outlives the load
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Tuples with named fields, as os.stat_result is: made once at import, cheap to fill.
PyStructSequence_Field kMessageFields[] = {
    {"text", "the message's text"},
    {"error", "True for an error, False for a status message"},
    {nullptr, nullptr}};
PyStructSequence_Desc kMessageDesc = {
    "tolvane.Message", "A message of the module, in the order it came: (text, error).",
    kMessageFields, 2};

PyStructSequence_Field kErrorLineFields[] = {
    {"file", "the file loaded"},
    {"line", "the line of the record concerned, from 1; None when it concerns no one record"},
    {"message", "what is wrong"},
    {nullptr, nullptr}};
PyStructSequence_Desc kErrorLineDesc = {
    "tolvane.ErrorLine", "An error of a load: (file, line, message).", kErrorLineFields, 3};

PyStructSequence_Field kInfoFields[] = {
    {"path", "the file"},
    {"header", "the S0 record's data as text; None without an S0 record"},
    {"entry", "the address of the S7, S8 or S9 record; None without one"},
    {"records", "the records of each type: {'S0': 1, 'S1': 64, 'S9': 1}"},
    {"count_record", "the count that the S5 or S6 record states; None without one"},
    {"count_matches", "whether that count equals the data records; None without one"},
    {"line_ends", "'LF', 'CR LF', 'CR CR LF', 'CR', 'none', or 'mixed (...)'"},
    {"terminated", "whether the last record is a termination record (S7, S8, S9)"},
    {nullptr, nullptr}};
PyStructSequence_Desc kInfoDesc = {"tolvane.Info", "Facts about an S-record file.", kInfoFields, 8};

PyStructSequence_Field kDifferenceFields[] = {
    {"start", "the first address of the run"},
    {"end", "the address after its last byte"},
    {"file", "its first byte as the inputs define it"},
    {"device", "and as the read-back holds it (0 where it is missing)"},
    {"missing", "True where the read-back does not cover the run (too short, or starts later)"},
    {nullptr, nullptr}};
PyStructSequence_Desc kDifferenceDesc = {
    "tolvane.Difference",
    "A run of bytes where a read-back differs: (start, end, file, device, missing).",
    kDifferenceFields, 5};

PyTypeObject* g_messageType = nullptr;
PyTypeObject* g_differenceType = nullptr;
PyTypeObject* g_infoType = nullptr;
PyTypeObject* g_errorLineType = nullptr;

PyTypeObject* NewRecordType(PyStructSequence_Desc* desc) {
    PyTypeObject* type = PyStructSequence_NewType(desc);
    if (type == nullptr) throw py::error_already_set();
    return type;
}

// A record of `type` holding `items`, which it takes over.
py::object NewRecord(PyTypeObject* type, std::initializer_list<py::object> items) {
    PyObject* record = PyStructSequence_New(type);
    if (record == nullptr) throw py::error_already_set();
    Py_ssize_t at = 0;
    for (const py::object& item : items) PyStructSequence_SetItem(record, at++, item.inc_ref().ptr());
    return py::reinterpret_steal<py::object>(record);
}

// A large result is written once from start to end: its pages filled in at once, in one
// call, spare it a page fault every 4 KiB. (Huge pages took longer, where a virtual machine
// gives free memory back to its host.)
void FillInPages(uint8_t* data, uint64_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr uint64_t kPage = 4096;
    if (size < (uint64_t{4} << 20)) return;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t last = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

// A record's line as Python sees it: None for 0, which means no one record.
py::object LineOf(uint64_t line) { return line == 0 ? py::object(py::none()) : py::int_(line); }

// The header's bytes as a str: UTF-8, other bytes kept as surrogate escapes, so that
// header.encode("utf-8", "surrogateescape") gives them back.
py::object HeaderText(const tolvane::host::FileFacts& facts) {
    if (!facts.hasHeader) return py::none();
    PyObject* text = PyUnicode_DecodeUTF8(facts.header.data(),
                                          static_cast<Py_ssize_t>(facts.header.size()),
                                          "surrogateescape");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(text);
}

py::object InfoRecord(const std::string& path, const tolvane::host::FileFacts& facts) {
    py::dict records;
    for (std::size_t type = 0; type < facts.byType.size(); ++type)
        if (facts.byType[type] != 0) records[py::str("S" + std::to_string(type))] = facts.byType[type];
    if (facts.otherTypes != 0) records["other"] = facts.otherTypes;
    const bool counted = facts.countType != 0 && facts.countKnown;
    return NewRecord(g_infoType,
                     {FsText(path), HeaderText(facts),
                      facts.entryKnown ? py::object(py::int_(facts.entryAddress)) : py::none(),
                      records, counted ? py::object(py::int_(facts.count)) : py::none(),
                      counted ? py::object(py::bool_(facts.CountMatches())) : py::none(),
                      py::str(tolvane::host::DescribeLineEnds(facts)),
                      py::bool_(facts.EndsWithTermination())});
}

// Where the parser objects of a load come from: the module opened once per process, its
// language taken for the length of the load.
class ModuleParsers final : public tolvane::host::ParserSource {
public:
    // `choose`: match `language` against the translations the module has, with a warning
    // for a name it has not; otherwise `language` as it is (empty: the one in force).
    ModuleParsers(ModuleHandle* module, std::string language, bool choose)
        : module_(module), language_(std::move(language)), choose_(choose) {}

    tolvane::host::Parser NewParser(std::vector<std::string>* warnings, std::string* error) override {
        std::string messagesIn = language_;
        if (choose_) {
            std::string warning;
            messagesIn = tolvane::host::ChooseLanguage(language_, module_->Path(), &warning);
            if (!warning.empty()) warnings->push_back(warning);
        }
        std::vector<std::string> refused;
        tolvane::host::Parser parser = module_->NewParser(messagesIn, &share_, &refused);
        warnings->insert(warnings->end(), refused.begin(), refused.end());
        if (!parser) *error = module_->Path() + ": CreateFileParser gave no parser object";
        return parser;
    }
    const std::string& ModulePath() const override { return module_->Path(); }

private:
    ModuleHandle* module_;
    std::string language_;
    bool choose_;
    LanguageShare share_;  // until the load ends
};

// What the Python side hears while a job runs: each file's messages in order, kept in its
// LoadReport, and the progress that polls the interpreter.
class ReportSink final : public tolvane::host::JobSink {
public:
    // `paths`: the files the module reads, for their sizes.
    ReportSink(Poller* poller, std::vector<std::string> paths)
        : poller_(poller), paths_(std::move(paths)) {}

    void LanguageWarning(const std::string& text) override { languageWarnings_.push_back(text); }
    tolvane::IProgressSink* FileDisplay(std::size_t index, const std::string& name) override {
        reports_.push_back(std::make_unique<LoadReport>(name));
        if (index == 0)
            for (const std::string& warning : languageWarnings_) reports_.back()->AddWarning(0, warning, false);
        struct stat info {};
        const uint64_t size = index < paths_.size() && stat(paths_[index].c_str(), &info) == 0
                                  ? static_cast<uint64_t>(info.st_size)
                                  : 0;
        sink_ = std::make_unique<LoadSink>(poller_, reports_.back().get(), &stopped_, index, size);
        return sink_.get();
    }
    tolvane::host::LoadListener* FileListener(std::size_t) override { return reports_.back().get(); }
    void MessageBox(const char* text) override { reports_.back()->AddError(0, text); }
    void FileEnded(std::size_t, const tolvane::host::FileLoad& file) override {
        sink_->Finish();
        if (stopped_) return;
        LoadReport& report = *reports_.back();
        for (const std::string& line : tolvane::host::NotShownLines(file.log)) report.AddError(0, line);
        if (!file.silentRefusal.empty()) report.AddError(0, file.silentRefusal);
    }
    const bool* StopFlag() override { return &stopped_; }
    const char* OutOfMemory() const override {
        return !reports_.empty() && reports_.back()->OutOfMemory() ? "keeping the module's messages"
                                                                   : nullptr;
    }

    std::vector<std::unique_ptr<LoadReport>>& Reports() { return reports_; }

private:
    Poller* poller_;
    std::vector<std::string> paths_;
    bool stopped_ = false;
    std::vector<std::string> languageWarnings_;
    std::vector<std::unique_ptr<LoadReport>> reports_;
    std::unique_ptr<LoadSink> sink_;
};

// A job that ended before it loaded: the Python exception that says why.
[[noreturn]] void RaiseJobError(const tolvane::host::JobResult& result) {
    using tolvane::host::JobError;
    switch (result.error) {
        case JobError::kInput:
            throw PathFailure("_input_error", result.errorPath, ReasonOf(result.errorText, result.errorPath));
        case JobError::kModule:
            throw PathFailure("ModuleError", result.errorPath, ReasonOf(result.errorText, result.errorPath));
        case JobError::kMemory:
            if (!result.errorText.empty()) throw MemoryFailure(result.errorText);
            throw MemoryFailure(std::string("out of memory while ") +
                                (result.outOfMemory != nullptr ? result.outOfMemory : "loading"));
        default:
            throw py::value_error(result.errorText);
    }
}

// A finished load: the job's result (the buffer, the request that placed the bytes in it)
// and what the module said. Addresses are record addresses: offset - bufferOffset +
// sourceStart.
class Core {
public:
    Core(tolvane::host::JobResult result, std::vector<std::unique_ptr<LoadReport>> reports)
        : result_(std::move(result)),
          reports_(std::move(reports)),
          shift_(result_.load.sourceStart - static_cast<int64_t>(result_.load.bufferOffset)) {
        // Before anything reads the buffer: the buffer protocol then hands out its memory.
        tolvane::host::JoinImage(result_);
        Seal();
    }

    // The job's verdict, as tolvane-load's exit status gives it.
    bool Ok() const { return !result_.files.empty() && result_.status == tolvane::host::kLoaded; }

    // The image's size in bytes: its extent.
    uint64_t Size() const { return result_.extent.end - result_.extent.start; }

    // The image's bytes for the buffer protocol, read-only: the buffer's own memory where
    // they lie there in one stretch, else one copy, kept while any view of it is held.
    void Export(PyObject* exporter, Py_buffer* view, int flags) {
        static uint8_t nothing = 0;
        const uint64_t size = Size();
        if (size > static_cast<uint64_t>(PY_SSIZE_T_MAX)) throw py::value_error("the image is too large for one buffer");
        const uint8_t* bytes = size == 0 ? &nothing : tolvane::host::DirectImage(result_, result_.extent);
        if (bytes == nullptr) {
            if (!copy_) {
                // ToBytes lets other threads run: one of them may have made the copy meanwhile,
                // and views of it may be out already.
                py::object made = ToBytes(Address(result_.extent.start), Address(result_.extent.end));
                if (!copy_) copy_ = std::move(made);
            }
            bytes = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(copy_.ptr()));
        }
        if (PyBuffer_FillInfo(view, exporter, const_cast<uint8_t*>(bytes), static_cast<Py_ssize_t>(size), 1,
                              flags) != 0)
            throw py::error_already_set();
        ++exports_;
    }
    void Release() {
        if (exports_ > 0 && --exports_ == 0) copy_ = py::object();
    }

    uint64_t DataSum() const { return result_.DataSum(); }

    py::list Verdicts() const {
        py::list verdicts;
        for (const tolvane::host::FileLoad& file : result_.files)
            verdicts.append(py::make_tuple(FsText(file.path), py::bool_(file.loaded)));
        return verdicts;
    }

    py::list Ranges() const {
        py::list ranges;
        for (const Range& range : result_.written)
            ranges.append(py::make_tuple(Address(range.start), Address(range.end)));
        return ranges;
    }

    py::tuple Extent() const {
        return py::make_tuple(Address(result_.extent.start), Address(result_.extent.end));
    }

    py::list MessageList() const {
        py::list list;
        for (const auto& report : reports_)
            for (const LoadMessage& message : report->Messages())
                list.append(NewRecord(g_messageType, {LocaleText(message.text), py::bool_(message.error)}));
        return list;
    }

    py::list ErrorList() const {
        py::list list;
        for (std::size_t at = 0; at < reports_.size(); ++at)
            for (const ErrorEntry& error : reports_[at]->Errors())
                list.append(NewRecord(g_errorLineType, {FsText(result_.files[at].path),
                                                        LineOf(error.line), LocaleText(error.text)}));
        return list;
    }

    // Read when first asked for: the file again, over the record marks its load met.
    py::list InfoList() {
        py::list list;
        for (std::size_t at = 0; at < result_.files.size(); ++at) {
            if (infos_.size() <= at) {
                tolvane::host::FileFacts facts;
                {
                    UnlockedInterpreter unlocked;
                    facts = tolvane::host::ReadFacts(result_, at);
                }
                infos_.push_back(InfoRecord(result_.files[at].path, facts));
            }
            list.append(infos_[at]);
        }
        return list;
    }

    // The bytes of addresses [start, end): one copy, from the buffer into the result, made
    // with the interpreter lock released.
    py::bytes ToBytes(py::int_ start, py::int_ end) const {
        const uint64_t from = Offset(start);
        const uint64_t to = std::max(from, Offset(end));
        if (to - from > static_cast<uint64_t>(PY_SSIZE_T_MAX))
            throw py::value_error("the range is too large for one bytes object");
        PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(to - from));
        if (bytes == nullptr) throw py::error_already_set();
        py::bytes result = py::reinterpret_steal<py::bytes>(bytes);
        uint8_t* out = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(bytes));
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            FillInPages(out, to - from);
            tolvane::host::ReadImage(result_, from, out, to - from);
        }
        return result;
    }

    int Byte(py::int_ address) const {
        const uint64_t offset = Offset(address);
        if (offset >= result_.bufferSize)
            throw py::index_error("address " + py::repr(address).cast<std::string>() +
                                  " lies outside the buffer");
        return tolvane::host::ReadByte(result_, offset);
    }

    // Writes the image (the extent) atomically; OSError with the reason on failure.
    void Save(const FsPath& name) const {
        std::string error;
        bool saved;
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            saved = tolvane::host::SaveImage(result_, result_.extent, name.bytes, false, &error);
            // A signal is ending the process and took this image's file, or the chance to
            // make one: the process dies by it in a moment, having said so in one line. An
            // exception now would only add a traceback for each thread that saves.
            if (!saved && tolvane::host::EndingBySignal())
                for (;;) pause();
        }
        if (!saved) {
            PyErr_SetObject(PyExc_OSError, FsText(error).ptr());
            throw py::error_already_set();
        }
    }

    // The format a name stands for ("binary", "ihex", "srec"), or that `path` implies by
    // its extension when none is given; ValueError for another name.
    std::string FormatOf(const FsPath& path, const std::optional<std::string>& name) const {
        tolvane::host::ImageFormat format = tolvane::host::ImageFormat::kAuto;
        if (name && !tolvane::host::ParseImageFormat(*name, &format))
            throw py::value_error("format must be \"binary\", \"ihex\" or \"srec\", not " +
                                  py::repr(py::str(*name)).cast<std::string>());
        return tolvane::host::ImageFormatName(tolvane::host::ResolveImageFormat(format, path.bytes));
    }

    // The image as Intel HEX or S-record text; ValueError when the format cannot hold it.
    py::str Text(const std::string& format, unsigned recordBytes,
                 const std::optional<py::bytes>& header, unsigned addressBytes) const {
        const tolvane::host::TextOptions options = TextOptionsOf(recordBytes, header, addressBytes);
        const tolvane::host::ImageFormat kind = TextFormat(format);
        std::string text, error;
        bool made;
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            made = tolvane::host::ImageText(result_, kind, options, &text, &error);
        }
        if (!made) throw py::value_error(error);
        PyObject* decoded = PyUnicode_DecodeASCII(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
        if (decoded == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(decoded);
    }

    // Writes the image as text atomically, as the binary image is written; ValueError when the
    // format cannot hold it (no file is made), OSError when the file cannot be written.
    void SaveText(const FsPath& name, const std::string& format, unsigned recordBytes,
                  const std::optional<py::bytes>& header, unsigned addressBytes) const {
        const tolvane::host::TextOptions options = TextOptionsOf(recordBytes, header, addressBytes);
        const tolvane::host::ImageFormat kind = TextFormat(format);
        std::string error;
        bool saved, unfit = false;
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            saved = tolvane::host::SaveImageAs(result_, kind, options, name.bytes, false, &error, &unfit);
            if (!saved && !unfit && tolvane::host::EndingBySignal())
                for (;;) pause();
        }
        if (saved) return;
        if (unfit) throw py::value_error(error);
        PyErr_SetObject(PyExc_OSError, FsText(error).ptr());
        throw py::error_already_set();
    }

    // The checksum `name` over the image; with `at`, stored there (little-endian unless
    // `big`), over the image up to that address. ValueError for a name or an address that
    // cannot be.
    uint32_t Checksum(const std::string& name, const std::optional<py::int_>& at, bool big) {
        if (!at) {
            uint32_t value = 0;
            unsigned width = 0;
            bool known;
            const Reading reading(this);
            {
                UnlockedInterpreter unlocked;
                known = tolvane::host::ImageChecksum(result_, name, &value, &width);
            }
            if (!known) throw py::value_error(UnknownChecksum(name));
            return value;
        }
        const uint64_t address = RecordAddress(*at, "at");
        // The buffer and the extent change, with the interpreter lock held: not under a view
        // of the image's bytes (whose length would change, or whose copy would be stale) nor
        // while another thread reads them.
        if (exports_ > 0 || readers_ > 0)
            throw py::buffer_error(exports_ > 0 ? "a view of the image's bytes is out (memoryview, "
                                                  "numpy): no checksum is stored while it is"
                                                : "the image is being read on another thread: no "
                                                  "checksum is stored meanwhile");
        std::string error;
        switch (tolvane::host::StoreChecksum(&result_, name, address, big, &error)) {
            case tolvane::host::ChecksumStore::kStored: break;
            case tolvane::host::ChecksumStore::kRefused: throw py::value_error("checksum at " + error);
            case tolvane::host::ChecksumStore::kOutOfMemory:
                throw MemoryFailure("out of memory while storing the checksum");
        }
        return result_.crcValue;
    }

    // The read-back in the file at `path` compared with what the inputs define; InputError
    // when it cannot be read.
    py::tuple VerifyFile(const FsPath& path, const std::optional<py::int_>& at,
                         const std::optional<std::size_t>& keep) const {
        uint64_t dumpAt = 0;
        const uint64_t* base = DumpAt(at, &dumpAt);
        tolvane::host::VerifyReport report;
        std::string error;
        bool read;
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            read = tolvane::host::VerifyImage(result_, path.bytes, base, keep.value_or(SIZE_MAX),
                                              &report, &error);
        }
        if (!read) throw PathFailure("InputError", path.bytes, ReasonOf(error, path.bytes));
        return ReportTuple(report);
    }

    // The same with the read-back's bytes in memory (any contiguous buffer).
    py::tuple VerifyBytes(const py::buffer& dump, const std::optional<py::int_>& at,
                          const std::optional<std::size_t>& keep) const {
        uint64_t dumpAt = 0;
        const uint64_t* base = DumpAt(at, &dumpAt);
        const py::buffer_info view = dump.request();  // released when it goes
        tolvane::host::VerifyReport report;
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            tolvane::host::VerifyImageBytes(result_, static_cast<const uint8_t*>(view.ptr),
                                            static_cast<uint64_t>(view.size * view.itemsize), base,
                                            keep.value_or(SIZE_MAX), &report);
        }
        return ReportTuple(report);
    }

    // The memory-map picture, an SVG document.
    py::str MapPicture() const {
        std::string svg;
        const Reading reading(this);
        {
            UnlockedInterpreter unlocked;
            svg = tolvane::host::MapSvg(result_);
        }
        return py::str(svg);
    }

private:
    // A read of the buffer without the interpreter lock, counted while it runs (made and
    // ended with the lock held): a checksum is not stored meanwhile.
    class Reading {
    public:
        explicit Reading(const Core* core) : core_(core) { ++core_->readers_; }
        ~Reading() { --core_->readers_; }
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;

    private:
        const Core* core_;
    };

    static std::string UnknownChecksum(const std::string& name) {
        return "algo must be \"crc32\", \"crc32-mpeg2\" or \"crc16-ccitt\", not " +
               py::repr(py::str(name)).cast<std::string>();
    }

    static tolvane::host::ImageFormat TextFormat(const std::string& format) {
        tolvane::host::ImageFormat kind = tolvane::host::ImageFormat::kAuto;
        if (!tolvane::host::ParseImageFormat(format, &kind) || kind == tolvane::host::ImageFormat::kBinary)
            throw py::value_error("a text format is \"ihex\" or \"srec\", not " +
                                  py::repr(py::str(format)).cast<std::string>());
        return kind;
    }

    static tolvane::host::TextOptions TextOptionsOf(unsigned recordBytes,
                                                    const std::optional<py::bytes>& header,
                                                    unsigned addressBytes) {
        tolvane::host::TextOptions options;
        options.recordBytes = recordBytes;
        options.haveHeader = header.has_value();
        if (header) options.header = *header;
        options.addressBytes = addressBytes;
        return options;
    }

    // A record address from Python: ValueError outside 0 to 2^64 - 1.
    static uint64_t RecordAddress(const py::int_& address, const char* name) {
        const unsigned long long value = PyLong_AsUnsignedLongLong(address.ptr());
        if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::value_error(std::string(name) + " must be an address from 0 to 2**64 - 1, not " +
                                  py::repr(address).cast<std::string>());
        }
        return value;
    }

    static const uint64_t* DumpAt(const std::optional<py::int_>& at, uint64_t* value) {
        if (!at) return nullptr;
        *value = RecordAddress(*at, "at");
        return value;
    }

    // (runs, ranges, bytes, compared): each run (start, end, file byte, device byte, missing).
    static py::tuple ReportTuple(const tolvane::host::VerifyReport& report) {
        py::list runs;
        for (const tolvane::host::VerifyDifference& run : report.shown)
            runs.append(NewRecord(g_differenceType, {py::int_(run.start), py::int_(run.end),
                                                     py::int_(run.file), py::int_(run.device),
                                                     py::bool_(run.missing)}));
        return py::make_tuple(runs, report.ranges, report.bytes, report.compared);
    }

    // What the job decided, in this host's words: the bytes that two files both wrote are an
    // error of the later one, or a warning when the later one is to win; a window that takes
    // no data byte.
    void Seal() {
        const std::vector<tolvane::host::FileLoad>& files = result_.files;
        const uint64_t shift = static_cast<uint64_t>(shift_);
        for (const tolvane::host::Overlap& overlap : result_.overlaps) {
            const std::string text = tolvane::host::OverlapText(overlap, files, shift);
            LoadReport& report = *reports_[overlap.later];
            if (overlap.Equal())  // a note, among the messages: nothing to resolve
                report.AddStatus(("note: " + text).c_str());
            else if (!result_.overlapFails)
                report.AddWarning(0, text + "; the later file wins (overlap=\"later\")");
            else
                report.AddError(0, text + "; overlap=\"later\" lets the later file win");
        }
        // A window that takes no data byte fails the load, as it fails tolvane-load's job,
        // unless a fill and a length make the whole image.
        if (result_.emptyWindow) {
            reports_.front()->AddError(0, "no data byte lies inside the window");
        } else if (result_.filledWindow) {
            reports_.front()->AddWarning(0, "no data byte lies inside the window; the image holds "
                                            "the fill pattern alone");
        } else if (files.size() > 1) {
            for (std::size_t at : result_.filesOutsideWindow)
                reports_[at]->AddWarning(0, "no data byte lies inside the window");
        }
        if (!result_.gapWarning.empty()) reports_.front()->AddWarning(0, result_.gapWarning, false);
        if (result_.strictFails) reports_.back()->AddError(0, "the warnings above fail the load (strict=True)");
        for (const auto& report : reports_)
            if (report->OutOfMemory()) throw MemoryFailure("out of memory while keeping the module's messages");
    }

    // Offsets and addresses differ by sourceStart - bufferOffset, both below 2^63.
    py::int_ Address(uint64_t offset) const {
        return py::reinterpret_steal<py::int_>(
            PyNumber_Add(py::int_(offset).ptr(), py::int_(shift_).ptr()));
    }

    // The buffer offset of an address; IndexError outside [0, size].
    uint64_t Offset(const py::int_& address) const {
        py::int_ offset = py::reinterpret_steal<py::int_>(
            PyNumber_Subtract(address.ptr(), py::int_(shift_).ptr()));
        if (!offset) throw py::error_already_set();
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(offset.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || value < 0 || static_cast<uint64_t>(value) > result_.bufferSize)
            throw py::index_error("address " + py::repr(address).cast<std::string>() +
                                  " lies outside the buffer");
        return static_cast<uint64_t>(value);
    }

    tolvane::host::JobResult result_;
    std::vector<std::unique_ptr<LoadReport>> reports_;
    int64_t shift_;
    std::vector<py::object> infos_;
    py::object copy_;       // the exported copy, while exports_ > 0
    mutable int readers_ = 0;  // reads of the buffer running without the interpreter lock
    std::size_t exports_ = 0;
};

// The base of tolvane.Image that gives it the buffer protocol: memoryview(image),
// bytes(image), numpy.frombuffer(image) see the image's bytes (its extent), read-only. A
// class of the C API, as a class written in Python cannot export a buffer; the bytes come
// from the Core in the instance's `_core`.
Core* CoreOf(PyObject* image) {
    py::object core = py::reinterpret_steal<py::object>(PyObject_GetAttrString(image, "_core"));
    if (!core) throw py::error_already_set();
    return core.cast<Core*>();
}

int GetImageBuffer(PyObject* image, Py_buffer* view, int flags) {
    try {
        CoreOf(image)->Export(image, view, flags);
        return 0;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (const py::builtin_exception& e) {
        e.set_error();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_BufferError, e.what());
    }
    view->obj = nullptr;
    return -1;
}

void ReleaseImageBuffer(PyObject* image, Py_buffer*) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    try {
        CoreOf(image)->Release();
    } catch (...) {
        PyErr_Clear();
    }
    PyErr_Restore(type, value, traceback);
}

PyType_Slot kImageBufferSlots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(&GetImageBuffer)},
    {Py_bf_releasebuffer, reinterpret_cast<void*>(&ReleaseImageBuffer)},
    {Py_tp_doc, const_cast<char*>("The buffer protocol of tolvane.Image.")},
    {0, nullptr}};
PyType_Spec kImageBufferSpec = {"tolvane._tolvane.ImageBuffer", sizeof(PyObject), 0,
                                Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, kImageBufferSlots};

// The signal cleanup's line: "tolvane: Terminated (signal 15) while saving 3 images; their
// temporary files are removed". The names are written at import, as the handler may call
// nothing that is not async-signal-safe.
char g_signalNames[NSIG][64];

void NameSignals() {
    for (int signal = 1; signal < NSIG; ++signal) {
        const char* name = strsignal(signal);
        std::snprintf(g_signalNames[signal], sizeof g_signalNames[signal], "%s (signal %d)",
                      name != nullptr ? name : "a signal", signal);
    }
}

extern "C" void AnnounceSignal(int signal, unsigned saves) {
    char line[256];
    std::size_t length = 0;
    auto add = [&](const char* text, std::size_t count) {
        for (std::size_t i = 0; i < count && length < sizeof line; ++i) line[length++] = text[i];
    };
    auto addText = [&](const char* text) { add(text, std::strlen(text)); };
    char digits[12];
    std::size_t first = sizeof digits;
    for (unsigned rest = saves; first == sizeof digits || rest != 0; rest /= 10)
        digits[--first] = static_cast<char>('0' + rest % 10);
    addText("tolvane: ");
    addText(signal > 0 && signal < NSIG ? g_signalNames[signal] : "a signal");
    addText(" while saving ");
    add(digits + first, sizeof digits - first);
    addText(saves == 1 ? " image; its temporary file is removed\n"
                       : " images; their temporary files are removed\n");
    for (std::size_t at = 0; at < length;) {
        const ssize_t written = write(STDERR_FILENO, line + at, length - at);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        at += static_cast<std::size_t>(written);
    }
}

std::string NumberText(const std::optional<uint64_t>& value, const char* none) {
    return value ? std::to_string(*value) : std::string(none);
}

std::unique_ptr<Core> Load(ModuleHandle& module, const std::vector<FsPath>& names,
                           const std::vector<FsPath>& shownNames,
                           std::optional<uint64_t> start, uint64_t offset,
                           std::optional<uint64_t> length, std::optional<std::string> fill,
                           int32_t bufferNumber, uint64_t size,
                           std::optional<std::string> language, bool later, bool strict,
                           py::object progress) {
    tolvane::host::JobOptions options;
    for (const FsPath& name : names) options.inputs.push_back(name.bytes);
    for (const FsPath& name : shownNames) options.shownNames.push_back(name.bytes);
    tolvane::host::RequestOptions& request = options.request;
    request.start = NumberText(start, "0");
    request.offset = std::to_string(offset);
    request.length = NumberText(length, "0");
    request.fill = fill.value_or("");
    request.buffer = std::to_string(bufferNumber);
    request.size = std::to_string(size);
    request.window = start || offset != 0 || length;  // a fill alone keeps the data's extent
    options.makeImage = false;  // Image.save() writes it
    options.readStandardInput = false;
    options.overlapLater = later;
    options.strict = strict;
    PythonPoller poller(progress.is_none() ? nullptr : progress.ptr());
    ModuleParsers parsers(&module, language.value_or(tolvane::host::DefaultLanguage()), true);
    ReportSink sink(&poller, options.inputs);
    tolvane::host::JobResult result;
    {
        UnlockedInterpreter unlocked;
        result = tolvane::host::RunJob(options, &parsers, &sink);
    }
    if (result.error != tolvane::host::JobError::kNone) RaiseJobError(result);
    poller.Rethrow();
    return std::make_unique<Core>(std::move(result), std::move(sink.Reports()));
}

// The facts of one file: a load whose data are dropped, for the record marks it meets.
py::object Info(ModuleHandle& module, const FsPath& name) {
    tolvane::host::JobOptions options;
    options.inputs = {name.bytes};
    options.makeImage = false;
    options.info = true;
    options.keepData = false;
    options.readStandardInput = false;
    PythonPoller poller(nullptr);
    ModuleParsers parsers(&module, "", false);  // the language in force
    ReportSink sink(&poller, options.inputs);
    tolvane::host::JobResult result;
    {
        UnlockedInterpreter unlocked;
        result = tolvane::host::RunJob(options, &parsers, &sink);
    }
    if (result.error != tolvane::host::JobError::kNone) RaiseJobError(result);
    poller.Rethrow();
    const tolvane::host::FileLoad& file = result.files.front();
    return InfoRecord(name.bytes, file.facts ? *file.facts : tolvane::host::FileFacts{});
}

}  // namespace

}  // namespace tolvane_python

PYBIND11_MODULE(_tolvane, m) {
    using namespace tolvane_python;
    m.doc() = "The Tolvane module's Python host; use the package tolvane, not this.";
    g_messageType = NewRecordType(&kMessageDesc);
    g_errorLineType = NewRecordType(&kErrorLineDesc);
    g_infoType = NewRecordType(&kInfoDesc);
    g_differenceType = NewRecordType(&kDifferenceDesc);
    NameSignals();
    tolvane::host::SetSignalNotice(&AnnounceSignal);
    m.add_object("Message", reinterpret_cast<PyObject*>(g_messageType));
    m.add_object("ErrorLine", reinterpret_cast<PyObject*>(g_errorLineType));
    m.add_object("Info", reinterpret_cast<PyObject*>(g_infoType));
    PyObject* imageBuffer = PyType_FromSpec(&kImageBufferSpec);
    if (imageBuffer == nullptr) throw py::error_already_set();
    m.add_object("ImageBuffer", py::reinterpret_steal<py::object>(imageBuffer));
    m.add_object("Difference", reinterpret_cast<PyObject*>(g_differenceType));

    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const MemoryFailure& e) {
            PyErr_SetString(PyExc_MemoryError, e.what());
        } catch (const PathFailure& e) {
            py::object error =
                py::module_::import("tolvane").attr(e.kind)(FsText(e.path), FsText(e.what()));
            PyErr_SetObject(error.get_type().ptr(), error.ptr());
        }
    });

    py::class_<ModuleHandle>(m, "Module")
        .def(py::init([](const FsPath& name) {
                 const std::string& path = name.bytes;
                 auto handle = std::make_unique<ModuleHandle>();
                 std::string error;
                 if (!handle->Open(path, &error))
                     throw PathFailure("ModuleError", path, ReasonOf(error, path));
                 return handle;
             }),
             py::arg("path"))
        .def_property_readonly("path", [](const ModuleHandle& handle) { return FsText(handle.Path()); })
        .def_property_readonly("language_queue", &ModuleHandle::LanguageQueue);

    py::class_<Core>(m, "Core")
        .def_property_readonly("ok", &Core::Ok)
        .def_property_readonly("data_sum", &Core::DataSum)
        .def_property_readonly("size", &Core::Size)
        .def("verdicts", &Core::Verdicts)
        .def("ranges", &Core::Ranges)
        .def("extent", &Core::Extent)
        .def("messages", &Core::MessageList)
        .def("errors", &Core::ErrorList)
        .def("info", &Core::InfoList)
        .def("tobytes", &Core::ToBytes, py::arg("start"), py::arg("end"))
        .def("byte", &Core::Byte, py::arg("address"))
        .def("save", &Core::Save, py::arg("path"))
        .def("format_of", &Core::FormatOf, py::arg("path"), py::arg("format"))
        .def("text", &Core::Text, py::arg("format"), py::arg("record_bytes"), py::arg("header"),
             py::arg("address_bytes"))
        .def("save_text", &Core::SaveText, py::arg("path"), py::arg("format"),
             py::arg("record_bytes"), py::arg("header"), py::arg("address_bytes"))
        .def("crc", &Core::Checksum, py::arg("algo"), py::arg("at"), py::arg("big"))
        .def("verify_file", &Core::VerifyFile, py::arg("path"), py::arg("at"), py::arg("keep"))
        .def("verify_bytes", &Core::VerifyBytes, py::arg("dump"), py::arg("at"), py::arg("keep"))
        .def("map_svg", &Core::MapPicture);

    m.def("info", &Info, py::arg("module"), py::arg("path"));
    m.def("load", &Load, py::arg("module"), py::arg("paths"), py::arg("names"), py::arg("start"), py::arg("offset"),
          py::arg("length"), py::arg("fill"), py::arg("buffer"), py::arg("size"),
          py::arg("language"), py::arg("later"), py::arg("strict"), py::arg("progress"));
}
