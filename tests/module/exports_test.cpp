// SPDX-License-Identifier: MIT
// The module's face in its own file: the dynamic symbol table defines the two exported C
// functions and nothing else, and libstdc++ is a shared dependency (host and module free each
// other's buffer-list elements, so they must share its heap).
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Reads a 64-bit ELF file from disk as plain bytes, without loading it, so the tests can inspect
// what it offers the dynamic linker. The constructor takes in the bytes first and then copies the
// section headers out of them. Both queries walk those headers, fetch entries through At, and look
// names up through String in the string table that the section's sh_link points to.
class ElfImage {
public:
    explicit ElfImage(const char* path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that cannot be opened leaves bytes_ empty and is reported here too. The size is
        // tested first because the magic and class bytes are read straight from the buffer.
        if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0 ||
            bytes_[EI_CLASS] != ELFCLASS64)
            throw std::runtime_error(std::string("not a 64-bit ELF file: ") + path);
        const auto header = At<Elf64_Ehdr>(0);
        for (size_t i = 0; i < header.e_shnum; ++i)
            sections_.push_back(At<Elf64_Shdr>(header.e_shoff + i * header.e_shentsize));
    }

    struct Symbol {
        std::string name;
        unsigned type, binding, visibility;
    };

    // Symbols that the dynamic symbol table defines (not those it only refers to).
    std::vector<Symbol> DefinedDynamicSymbols() const {
        std::vector<Symbol> symbols;
        for (const Elf64_Shdr& section : sections_) {
            if (section.sh_type != SHT_DYNSYM) continue;
            const Elf64_Shdr& names = sections_.at(section.sh_link);
            // Entry 0 of an ELF symbol table is reserved and names nothing, so the walk starts at
            // 1.
            for (size_t i = 1; i < section.sh_size / sizeof(Elf64_Sym); ++i) {
                const auto symbol = At<Elf64_Sym>(section.sh_offset + i * sizeof(Elf64_Sym));
                if (symbol.st_shndx == SHN_UNDEF) continue;
                symbols.push_back({String(names, symbol.st_name),
                                   static_cast<unsigned>(ELF64_ST_TYPE(symbol.st_info)),
                                   static_cast<unsigned>(ELF64_ST_BIND(symbol.st_info)),
                                   static_cast<unsigned>(ELF64_ST_VISIBILITY(symbol.st_other))});
            }
        }
        return symbols;
    }

    std::set<std::string> Needed() const {
        std::set<std::string> needed;
        for (const Elf64_Shdr& section : sections_) {
            if (section.sh_type != SHT_DYNAMIC) continue;
            const Elf64_Shdr& names = sections_.at(section.sh_link);
            // The walk covers the whole section, past the DT_NULL that ends the list; null entries
            // carry another tag and add nothing.
            for (size_t i = 0; i < section.sh_size / sizeof(Elf64_Dyn); ++i) {
                const auto entry = At<Elf64_Dyn>(section.sh_offset + i * sizeof(Elf64_Dyn));
                if (entry.d_tag == DT_NEEDED) needed.insert(String(names, entry.d_un.d_val));
            }
        }
        return needed;
    }

private:
    template <typename T>
    T At(uint64_t offset) const {
        // Subtracting only after the first test avoids the wrap that offset + sizeof(T) could
        // have. With 100 bytes and offset 90, 10 remain, too few for a 64-byte file header.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T))
            throw std::runtime_error("ELF structure past the end of the file");
        T value;
        // Copied rather than cast, since an offset in the file need not be aligned for T.
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    std::string String(const Elf64_Shdr& table, uint64_t index) const {
        if (index >= table.sh_size) throw std::runtime_error("ELF name past its table");
        const char* start = bytes_.data() + table.sh_offset + index;
        // strnlen stops at the table's end, so a name without a terminator is cut there.
        return std::string(start, strnlen(start, table.sh_size - index));
    }

    std::vector<char> bytes_;
    std::vector<Elf64_Shdr> sections_;
};

TEST(Exports, OnlyTheTwoEntryPoints) {
    const ElfImage module(TOLVANE_MODULE_PATH);
    std::set<std::string> names;
    for (const ElfImage::Symbol& symbol : module.DefinedDynamicSymbols()) {
        // The set drops order and repeats, while the three checks below still run for each symbol
        // found.
        names.insert(symbol.name);
        EXPECT_EQ(symbol.type, unsigned{STT_FUNC}) << symbol.name;
        EXPECT_EQ(symbol.binding, unsigned{STB_GLOBAL}) << symbol.name;
        EXPECT_EQ(symbol.visibility, unsigned{STV_DEFAULT}) << symbol.name;
    }
    // Plain C names: no C++ mangling, no other function, no data, no typeinfo, no vtable.
    EXPECT_EQ(names, (std::set<std::string>{"CreateFileParser", "SetMessageBoxHandler"}));
}

TEST(Exports, LibstdcxxIsShared) {
    const ElfImage module(TOLVANE_MODULE_PATH);
    const std::set<std::string> needed = module.Needed();
    EXPECT_EQ(needed.count("libstdc++.so.6"), 1u) << "libstdc++ linked statically";
}

}  // namespace
