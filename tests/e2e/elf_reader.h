// Just enough of an ELF64 reader for the module's tables: section headers by
// name, symbols of .dynsym and .symtab, and the words of a section.
#pragma once

#include <elf.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/child_process.h"

namespace krx::test {

// defined is false for a symbol the file merely refers to and expects from another library.
struct ElfSymbol {
    std::string name;
    uint64_t value;
    unsigned char bind, type;
    bool defined;
};

// Keeps the whole file in memory and reads its tables in place. Call valid() before the other
// methods, because they follow the headers without checking them. Pointers from section() point
// into this object's data and must not outlive it.
class ElfFile {
public:
    explicit ElfFile(const std::string &path) : data_(read_whole(path)) {}

    // The size test has to come first, since the later terms read the header. A file that could
    // not be read gives empty data and so is not valid.
    bool valid() const {
        return data_.size() >= sizeof(Elf64_Ehdr) && std::memcmp(data_.data(), ELFMAG, SELFMAG) == 0 &&
               data_[EI_CLASS] == ELFCLASS64 && header().e_shoff + size_t{header().e_shnum} * sizeof(Elf64_Shdr) <= data_.size();
    }

    // Section names are offsets into the string table that e_shstrndx selects. The first match
    // wins, and an absent name gives nullptr.
    const Elf64_Shdr *section(const std::string &name) const {
        const Elf64_Shdr *names = &sections()[header().e_shstrndx];
        for (size_t i = 0; i < header().e_shnum; ++i)
            if (name == data_.data() + names->sh_offset + sections()[i].sh_name) return &sections()[i];
        return nullptr;
    }

    // The symbols of a table (".dynsym" or ".symtab"); empty when absent.
    std::vector<ElfSymbol> symbols(const std::string &table) const {
        std::vector<ElfSymbol> out;
        const Elf64_Shdr *s = section(table);
        if (!s) return out;
        const Elf64_Shdr &strings = sections()[s->sh_link];
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(data_.data() + s->sh_offset);
        // Entry 0 of an ELF symbol table is a reserved null symbol, so the walk starts at 1.
        for (size_t i = 1; i < s->sh_size / sizeof(Elf64_Sym); ++i) {
            const Elf64_Sym &y = syms[i];
            out.push_back({data_.data() + strings.sh_offset + y.st_name, y.st_value, ELF64_ST_BIND(y.st_info),
                           ELF64_ST_TYPE(y.st_info), y.st_shndx != SHN_UNDEF});
        }
        return out;
    }

    // The 64-bit words a section holds in the file.
    std::vector<uint64_t> words(const std::string &name) const {
        std::vector<uint64_t> out;
        const Elf64_Shdr *s = section(name);
        if (!s) return out;
        // Whole words only: a section of 20 bytes would give 2 words.
        out.resize(s->sh_size / 8);
        std::memcpy(out.data(), data_.data() + s->sh_offset, out.size() * 8);
        return out;
    }

    // The DT_NEEDED names.
    std::vector<std::string> needed() const {
        std::vector<std::string> out;
        const Elf64_Shdr *dyn = section(".dynamic");
        if (!dyn) return out;
        const Elf64_Shdr &strings = sections()[dyn->sh_link];
        const auto *d = reinterpret_cast<const Elf64_Dyn *>(data_.data() + dyn->sh_offset);
        // DT_NULL ends the table even if the section has room for more entries after it.
        for (size_t i = 0; i < dyn->sh_size / sizeof(Elf64_Dyn) && d[i].d_tag != DT_NULL; ++i)
            if (d[i].d_tag == DT_NEEDED) out.push_back(data_.data() + strings.sh_offset + d[i].d_un.d_val);
        return out;
    }

private:
    const Elf64_Ehdr &header() const { return *reinterpret_cast<const Elf64_Ehdr *>(data_.data()); }
    const Elf64_Shdr *sections() const {
        return reinterpret_cast<const Elf64_Shdr *>(data_.data() + header().e_shoff);
    }

    std::string data_;
};

}  // namespace krx::test
