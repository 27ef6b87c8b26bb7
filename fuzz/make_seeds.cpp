// SPDX-License-Identifier: MIT
// Writes the seed corpora of the fuzz targets: valid S-records and damaged ones, single and
// in whole files, under a few windows and pre-fill requests, plus translation files.
//   tolvane-fuzz-seeds OUT_DIR [EXTRA_SREC_DIR]
// makes OUT_DIR/record, OUT_DIR/load and OUT_DIR/xml (emptied first). Files of at most 64 KiB
// found under EXTRA_SREC_DIR whose names look like S-record or hex files are added to the
// load seeds as they are. The input headers are those the targets read (see
// record_fuzzer.cpp and load_fuzzer.cpp).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "support/srec_writer.h"

namespace {

namespace fs = std::filesystem;

// `value` as `width` little-endian bytes.
std::string Le(int width, uint64_t value) {
    std::string bytes;
    for (int k = 0; k < width; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
    return bytes;
}

// One record from its address and data written in hexadecimal: the address width is that of
// the digits given.
std::string Srec(int type, const std::string& addressHex, const std::string& dataHex) {
    std::vector<uint8_t> data;
    for (size_t k = 0; k + 1 < dataHex.size(); k += 2)
        data.push_back(static_cast<uint8_t>(std::stoul(dataHex.substr(k, 2), nullptr, 16)));
    std::string text;
    tolvane::testing::AppendRecord(&text, type, std::stoull(addressHex, nullptr, 16),
                                   static_cast<int>(addressHex.size() / 2), data.data(),
                                   data.size());
    return text;
}

// The record target's header: sourceStart bufferOffset length remaining flags refuse.
std::string RecordHeader(int64_t sourceStart, uint64_t bufferOffset, uint64_t length,
                         int64_t remaining, unsigned flags, unsigned refuse) {
    return Le(8, static_cast<uint64_t>(sourceStart)) + Le(8, bufferOffset) + Le(8, length) +
           Le(4, static_cast<uint64_t>(remaining)) + Le(1, flags) + Le(1, refuse) + Le(2, 0);
}

// The load target's header: flags patternLength pattern (4 bytes as one value) sourceStart
// bufferOffset length bufferNumber bufferSize refuse.
std::string LoadHeader(unsigned flags, unsigned patternLength, uint32_t pattern,
                       uint64_t sourceStart, uint64_t bufferOffset, uint64_t length,
                       uint32_t bufferNumber, unsigned bufferSize, unsigned refuse) {
    return Le(1, flags) + Le(1, patternLength) + Le(4, pattern) + Le(8, sourceStart) +
           Le(8, bufferOffset) + Le(8, length) + Le(4, bufferNumber) + Le(2, bufferSize) +
           Le(2, refuse) + Le(2, 0);
}

bool g_failed = false;

void Write(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) {
        std::fprintf(stderr, "tolvane-fuzz-seeds: cannot write %s\n", path.c_str());
        g_failed = true;
    }
}

std::string Lowercase(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Names that the extra folder's files need to be taken: *.s*, *.mot, *.mhx or *.hex in any
// case, but no *.json.
bool LooksLikeSrec(const std::string& name) {
    const std::string lower = Lowercase(name);
    auto endsWith = [&lower](const char* end) {
        const std::string e = end;
        return lower.size() >= e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
    };
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) return false;
    return lower.find(".s") != std::string::npos || endsWith(".mot") || endsWith(".mhx") ||
           endsWith(".hex");
}

void RecordSeeds(const fs::path& dir) {
    const std::vector<std::string> records = {
        Srec(1, "0000", "1234"),
        Srec(1, "0000", ""),
        Srec(1, "0FFE", "01020304"),
        Srec(2, "012345", "DEADBEEF00"),
        Srec(3, "FFFFFFFF", "1122"),
        Srec(3, "00000100", "AABB"),
        Srec(0, "0000", "484452"),
        Srec(5, "0003", ""),
        Srec(5, "0002", "0102"),
        Srec(7, "00000000", ""),
        Srec(8, "000000", ""),
        Srec(9, "0000", ""),
        Srec(4, "0000", ""),
        Srec(6, "0000", ""),
        Srec(1, "0100", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"),
        "S10500001234B5",  // checksum off by one
        "S10600001234B4",  // byte count one too large
        "S1020000FD",      // byte count leaves no room for the checksum
        "S1 500001234B4",  // blank for a leading zero
        "S105 0001234B4",  // blank after a digit
        "S1050000G234B4",  // not a hexadecimal digit
        "s10500001234b4",  // lowercase
        "S113000000",      // runs past the end
        "Some text",
        "S",
        "SFF",
    };
    int n = 0;
    for (const std::string& r : records) {
        const std::string name = "r" + std::to_string(++n);
        Write(dir / (name + "-plain"), RecordHeader(0, 0, 0, 0, 0, 0) + r + "\r\n");
        Write(dir / (name + "-ends"), RecordHeader(0, 0, 0, 0, 1, 0) + r);
        Write(dir / (name + "-window"), RecordHeader(4096, 16, 32, 0, 0, 0) + r + "\r\nS9030000FC\r\n");
        Write(dir / (name + "-refuse"), RecordHeader(0, 0, 0, 0, 0, 2) + r + "\n");
        Write(dir / (name + "-odd"), RecordHeader(-1, 0, uint64_t{1} << 63, 7, 0, 0) + r);
    }

    // Texts of many records, which the scan of the whole text reads one after another: S1,
    // S2 and S3 records of 16 and 32 bytes, clean, in lower case, with a damaged record, a
    // stray mark and a long gap among them, in windows and at the top of the offsets.
    auto lines = [](int type, const char* address, int bytes, int records) {
        std::string text;
        const char* const digits = "0123456789ABCDEF";
        for (int k = 0; k < records; ++k) {
            std::string data;
            for (int i = 0; i < bytes; ++i) {
                data += digits[(k + i) % 16];
                data += digits[(3 * k + 7 * i) % 16];
            }
            std::string at = address;
            at[at.size() - 2] = digits[(k * bytes / 16) % 16];
            at[at.size() - 1] = digits[(k * bytes) % 16];
            text += Srec(type, at, data) + "\r\n";
        }
        return text;
    };
    const std::string s3 = lines(3, "00010000", 32, 24);
    const std::string s1 = lines(1, "1000", 16, 30);
    const std::string s2 = lines(2, "FFFF00", 32, 20);
    std::string damaged = s3;
    damaged[damaged.size() / 2] = 'G';
    std::string lower = s1;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::string mixed = s1 + "xSx\r\n" + s3 + std::string(40, ' ') + s2;
    const struct {
        const char* name;
        std::string header;
        const std::string& text;
    } scans[] = {
        {"scan-s3", RecordHeader(0, 0, 0, 0, 0, 0), s3},
        {"scan-s1", RecordHeader(0, 0, 0, 0, 0, 0), s1},
        {"scan-s2-window", RecordHeader(0xFFFF40, 0, 0x100, 0, 0, 0), s2},
        {"scan-damaged", RecordHeader(0, 0, 0, 0, 0, 0), damaged},
        {"scan-lower", RecordHeader(0, 0, 0, 0, 0, 0), lower},
        {"scan-mixed-refuse", RecordHeader(0, 0, 0, 0, 0, 200), mixed},
        {"scan-top", RecordHeader(0x10000, UINT64_MAX - 300, 0, 0, 0, 0), s3},
        {"scan-start", RecordHeader(0x10123, 8, 0, 0, 0, 0), s3},
    };
    for (const auto& scan : scans) Write(dir / scan.name, scan.header + scan.text);
}

void LoadSeeds(const fs::path& dir, const char* extra) {
    const std::string crlf = "\r\n", lf = "\n";
    const std::string valid = Srec(0, "0000", "48445220") + crlf + Srec(1, "0000", "0102030405060708") +
                              crlf + Srec(1, "0008", "090A0B0C") + crlf + Srec(5, "0002", "") + crlf +
                              Srec(9, "0000", "") + crlf;
    std::string lower = valid;  // marks in lower case; the last line end without its LF
    std::replace(lower.begin(), lower.end(), 'S', 's');
    lower.pop_back();
    std::string mixed = Srec(1, "0000", "AA");
    mixed[0] = 's';
    const std::vector<std::pair<std::string, std::string>> files = {
        {"file_valid", valid},
        {"file_24", Srec(2, "010000", "AABBCCDD") + lf + Srec(8, "010000", "") + lf},
        {"file_32", Srec(3, "FFFFFFFE", "11223344") + lf + Srec(7, "00000000", "") + lf},
        {"file_header", "Start of image $$]" + crlf + valid},
        {"file_lower", lower},
        {"file_mixed", mixed + crlf + valid},
        {"file_bad_middle", Srec(1, "0000", "0102") + crlf + "S10500001234B5" + crlf +
                                Srec(1, "0010", "0304") + crlf},
        {"file_count_off", Srec(1, "0000", "01") + crlf + Srec(5, "0005", "") + crlf},
        {"file_text_first", "Some notes" + lf + valid},
        {"file_short", valid + "S113000000"},
    };
    const std::string plain = LoadHeader(0, 0, 0, 0, 0, 0, 1, 4096, 0);
    for (const auto& file : files) {
        const std::string& name = file.first;
        const std::string& contents = file.second;
        Write(dir / name, plain + contents);
        Write(dir / (name + "-fill1"), LoadHeader(2, 1, 255, 0, 0, 0, 1, 64, 0) + contents);
        Write(dir / (name + "-fill3"), LoadHeader(2, 3, 0x332211, 0, 8, 0, 1, 256, 0) + contents);
        Write(dir / (name + "-window"), LoadHeader(2, 4, 0x44332211, 4, 0, 16, 2, 4096, 3) + contents);
        Write(dir / (name + "-duplicate"), LoadHeader(10, 2, 0xBBAA, 0, 0, 0, 1, 300, 0) + contents);
    }
    Write(dir / "empty", plain);
    Write(dir / "partial", LoadHeader(1, 0, 0, 0, 0, 0, 1, 4096, 0) + valid);
    Write(dir / "pattern5", LoadHeader(2, 5, 0, 0, 0, 0, 1, 4096, 0) + valid);
    Write(dir / "unlisted", LoadHeader(18, 2, 0x5A5A, 0, 0, 0, 7, 64, 0) + valid);
    Write(dir / "list-fails", LoadHeader(6, 1, 0, 0, 0, 0, 1, 64, 0) + valid);
    Write(dir / "header-only", valid.substr(0, 40));

    if (extra == nullptr || !fs::is_directory(extra)) return;
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(extra, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        if (it->file_size() <= 64 * 1024 && LooksLikeSrec(it->path().filename().string()))
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    int k = 0;
    for (const std::string& path : found) {
        std::ifstream in(path, std::ios::binary);
        Write(dir / ("extra-" + std::to_string(++k)),
              plain + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
}

// Translation files: the shape the module reads (string elements with id and value under a
// resource root), in a few encodings and states of damage.
void XmlSeeds(const fs::path& dir) {
    const std::string english = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- messages -->
<resource>
  <string id="1" value="Large S-record files are not supported"/>
  <string id="5" value="Invalid S-Record"/>
  <string id="6" value="S-record file format error!"/>
  <string id="13" value="File parsed"/>
  <string id="14" value=""/>
  <string id="16">No valid record found</string>
  <string id="0" value="zero"/>
  <string id="20" value="twenty"/>
  <string id="x" value="not a number"/>
  <string id="007" value="leading zero"/>
  <string value="no id"/>
  <other id="2" value="not a string element"/>
  <t:string xmlns:t="urn:t" id="3" value="prefixed"/>
</resource>)";
    Write(dir / "english", english);
    std::string gb18030 = english;
    gb18030.replace(gb18030.find("UTF-8"), 5, "GB18030");
    Write(dir / "gb18030", gb18030);
    Write(dir / "truncated", english.substr(0, 200));
    Write(dir / "entities",
          R"(<?xml version="1.0"?><!DOCTYPE resource [<!ENTITY e SYSTEM "file:///etc/passwd"><!ENTITY big "&e;&e;&e;">]><resource><string id="5" value="&e;&big;"/></resource>)");
    Write(dir / "refs",
          R"(<resource><string id="&#53;" value="&#x4E2D;&#25991;&amp;&lt;&quot;"/><string id="5" value="second"/><string id="-1" value="m"/><string id="4294967301" value="w"/><string id="4294967295" value="max"/></resource>)");
    std::string utf16 = "\xff\xfe";
    for (char16_t c : std::u16string(u"<resource><string id=\"5\" value=\"\u4E2D\"/></resource>")) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    Write(dir / "utf16", utf16);
    Write(dir / "long", "<resource><string id=\"5\" value=\"" + std::string(600, 'A') + "\"/></resource>");
    std::string chinese;
    for (int k = 0; k < 200; ++k) chinese += "\xe4\xb8\xad";
    Write(dir / "long-multibyte", "<resource><string id=\"6\" value=\"" + chinese + "\"/></resource>");
    Write(dir / "wrong-root", R"(<other><string id="5" value="wrong root"/></other>)");
    // Encodings converted before parsing, and a byte-order mark before a declaration.
    Write(dir / "gbk",
          "<?xml version=\"1.0\" encoding=\"GBK\"?><resource><string id=\"12\" "
          "value=\"\xD5\xFD\xD4\xDA \x80\"/></resource>");
    Write(dir / "utf8-mark-latin1",
          "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><resource><string "
          "id=\"12\" value=\"caf\xE9\"/></resource>");
    std::string utf16be = "\xfe\xff";
    for (char16_t c : std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><resource>"
                                     u"<string id=\"12\" value=\"\u6B63\"/></resource>")) {
        utf16be += static_cast<char>(c >> 8);
        utf16be += static_cast<char>(c & 0xFF);
    }
    Write(dir / "utf16be", utf16be);
    // DTD pieces: defaults, parameter entities, an entity bringing a string, a bomb unused.
    Write(dir / "dtd",
          R"(<!DOCTYPE resource [<!ENTITY % p "<!ENTITY e 'via p'>"> %p;<!ATTLIST string value CDATA "defaulted" note CDATA #IMPLIED><!ENTITY s "<string id='14' value='inside'/>"><!ENTITY a "&b;&b;"><!ENTITY b "bb">]><resource>&s;<string id="12"/><string id="13" value="x" note="&a;"/></resource>)");
    Write(dir / "empty", "");
}

size_t Count(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR [EXTRA_SREC_DIR]\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    try {
        for (const char* target : {"record", "load", "xml"}) {
            fs::remove_all(out / target);
            fs::create_directories(out / target);
        }
        RecordSeeds(out / "record");
        LoadSeeds(out / "load", argc == 3 ? argv[2] : nullptr);
        XmlSeeds(out / "xml");
        std::printf("seeds: %zu record, %zu load, %zu xml in %s\n", Count(out / "record"),
                    Count(out / "load"), Count(out / "xml"), out.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvane-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return g_failed ? 1 : 0;
}
