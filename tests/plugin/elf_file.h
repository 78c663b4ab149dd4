// A small reader of an x86-64 ELF shared object held in memory: its dynamic
// symbols, the bytes at a virtual address, the relative relocations and the
// flags of the section that holds an address.
#pragma once

#include <elf.h>

#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace krx::test {

struct DynSymbol {
    std::string name;
    unsigned type;
    unsigned bind;
    bool defined;
    Elf64_Addr value;
    Elf64_Xword size;
};

class ElfFile {
public:
    explicit ElfFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // A 64-bit little-endian x86-64 shared object with sane section headers.
    bool valid() const {
        if (bytes_.size() < sizeof(Elf64_Ehdr)) return false;
        const Elf64_Ehdr &h = header();
        return std::memcmp(h.e_ident, ELFMAG, SELFMAG) == 0 && h.e_ident[EI_CLASS] == ELFCLASS64 &&
               h.e_ident[EI_DATA] == ELFDATA2LSB && h.e_type == ET_DYN && h.e_machine == EM_X86_64 &&
               h.e_shentsize == sizeof(Elf64_Shdr) &&
               h.e_shoff + h.e_shnum * sizeof(Elf64_Shdr) <= bytes_.size();
    }

    std::vector<DynSymbol> dynamic_symbols() const {
        std::vector<DynSymbol> out;
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_type != SHT_DYNSYM) continue;
            const Elf64_Shdr &strings = sections()[s.sh_link];
            const auto *syms = at<Elf64_Sym>(s.sh_offset);
            for (size_t i = 0; i < s.sh_size / sizeof(Elf64_Sym); ++i) {
                const Elf64_Sym &sym = syms[i];
                out.push_back({text_at(strings.sh_offset + sym.st_name),
                               static_cast<unsigned>(ELF64_ST_TYPE(sym.st_info)),
                               static_cast<unsigned>(ELF64_ST_BIND(sym.st_info)),
                               sym.st_shndx != SHN_UNDEF, sym.st_value, sym.st_size});
            }
        }
        return out;
    }

    // The file's bytes at a virtual address, from the section that holds
    // them (none for addresses outside every section with file data).
    std::optional<std::vector<uint8_t>> bytes_at(Elf64_Addr addr, size_t n) const {
        const Elf64_Shdr *s = section_of(addr);
        if (s == nullptr || s->sh_type == SHT_NOBITS || addr + n > s->sh_addr + s->sh_size)
            return std::nullopt;
        const uint8_t *start = bytes_.data() + s->sh_offset + (addr - s->sh_addr);
        return std::vector<uint8_t>(start, start + n);
    }

    // Place → addend of every R_X86_64_RELATIVE relocation.
    std::map<Elf64_Addr, Elf64_Sxword> relative_relocations() const {
        std::map<Elf64_Addr, Elf64_Sxword> out;
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_type != SHT_RELA) continue;
            const auto *relas = at<Elf64_Rela>(s.sh_offset);
            for (size_t i = 0; i < s.sh_size / sizeof(Elf64_Rela); ++i) {
                if (ELF64_R_TYPE(relas[i].r_info) == R_X86_64_RELATIVE)
                    out[relas[i].r_offset] = relas[i].r_addend;
            }
        }
        return out;
    }

    // The allocated section that holds a virtual address, or null.
    const Elf64_Shdr *section_of(Elf64_Addr addr) const {
        for (const Elf64_Shdr &s : sections()) {
            if ((s.sh_flags & SHF_ALLOC) && addr >= s.sh_addr && addr < s.sh_addr + s.sh_size) return &s;
        }
        return nullptr;
    }

private:
    const Elf64_Ehdr &header() const { return *at<Elf64_Ehdr>(0); }

    std::span<const Elf64_Shdr> sections() const {
        return {at<Elf64_Shdr>(header().e_shoff), header().e_shnum};
    }

    template <typename T>
    const T *at(size_t offset) const {
        return reinterpret_cast<const T *>(bytes_.data() + offset);
    }

    std::string text_at(size_t offset) const {
        return reinterpret_cast<const char *>(bytes_.data() + offset);
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace krx::test
