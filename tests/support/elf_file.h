// A reader of x86-64 ELF shared objects, enough for the suites' checks of
// built files: sections by name, the symbol tables, the words and bytes the
// file holds, relative relocations, the needed libraries, and the symbol
// versions the file needs from them (with the version each imported symbol
// is bound to).
//
// Every read is bounds-checked against the file: an offset that leads out
// of it throws std::out_of_range, which fails the test that asked.
#pragma once

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace krx::test {

struct ElfSymbol {
    std::string name;
    unsigned type;
    unsigned bind;
    bool defined;
    Elf64_Addr value;
    Elf64_Xword size;
    // Of a .dynsym entry: its .gnu.version index with the hidden bit
    // cleared (0 local, 1 unversioned, else a version need or definition);
    // 0 for .symtab entries and files without versions.
    uint16_t version;
};

// One version a file needs from a library (.gnu.version_r, DT_VERNEED).
struct VersionNeed {
    std::string file;     // the library, as DT_NEEDED names it
    std::string version;  // e.g. "GLIBC_2.2.5"
    uint16_t index;       // the version index its symbols carry
    bool weak;            // VER_FLG_WEAK: the loader accepts its absence
};

// An undefined dynamic symbol and the version it is bound to; file and
// version are empty for an unversioned reference.
struct ElfImport {
    std::string symbol;
    bool weak;
    std::string file;
    std::string version;
};

class ElfFile {
public:
    explicit ElfFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    static ElfFile load(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return ElfFile({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    }

    // A 64-bit little-endian x86-64 shared object whose section headers,
    // section contents and section links all lie inside the file.
    bool valid() const {
        if (bytes_.size() < sizeof(Elf64_Ehdr)) return false;
        const Elf64_Ehdr h = header();
        if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
            h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_type != ET_DYN || h.e_machine != EM_X86_64 ||
            h.e_shentsize != sizeof(Elf64_Shdr) || h.e_shstrndx >= h.e_shnum ||
            !fits(h.e_shoff, size_t{h.e_shnum} * sizeof(Elf64_Shdr)))
            return false;
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_link >= h.e_shnum) return false;
            if (s.sh_type != SHT_NOBITS && !fits(s.sh_offset, s.sh_size)) return false;
        }
        return true;
    }

    // The first section of that name, or none.
    std::optional<Elf64_Shdr> section(const std::string &name) const {
        const std::vector<Elf64_Shdr> all = sections();
        const Elf64_Shdr &names = all.at(header().e_shstrndx);
        for (const Elf64_Shdr &s : all)
            if (string_at(names, s.sh_name) == name) return s;
        return std::nullopt;
    }

    // The symbols of a table (".dynsym" or ".symtab") without its null
    // entry; empty when the file has no such table.
    std::vector<ElfSymbol> symbols(const std::string &table) const {
        std::vector<ElfSymbol> out;
        const std::optional<Elf64_Shdr> s = section(table);
        if (!s) return out;
        const Elf64_Shdr strings = sections().at(s->sh_link);
        const std::vector<uint16_t> versions =
            s->sh_type == SHT_DYNSYM ? section_array<uint16_t>(SHT_GNU_versym) : std::vector<uint16_t>{};
        const size_t count = s->sh_size / sizeof(Elf64_Sym);
        for (size_t i = 1; i < count; ++i) {
            const auto y = read<Elf64_Sym>(s->sh_offset + i * sizeof(Elf64_Sym));
            const uint16_t version = i < versions.size() ? static_cast<uint16_t>(versions[i] & 0x7fff) : 0;
            out.push_back({string_at(strings, y.st_name), static_cast<unsigned>(ELF64_ST_TYPE(y.st_info)),
                           static_cast<unsigned>(ELF64_ST_BIND(y.st_info)), y.st_shndx != SHN_UNDEF, y.st_value,
                           y.st_size, version});
        }
        return out;
    }

    // The 64-bit words a section holds in the file.
    std::vector<uint64_t> words(const std::string &name) const {
        const std::optional<Elf64_Shdr> s = section(name);
        if (!s) return {};
        return array<uint64_t>(s->sh_offset, s->sh_size / sizeof(uint64_t));
    }

    // The file's bytes at a virtual address, from the section that holds
    // them (none for addresses outside every section with file data).
    std::optional<std::vector<uint8_t>> bytes_at(Elf64_Addr addr, size_t n) const {
        const std::optional<Elf64_Shdr> s = section_of(addr);
        if (!s || s->sh_type == SHT_NOBITS || addr + n > s->sh_addr + s->sh_size) return std::nullopt;
        return array<uint8_t>(s->sh_offset + (addr - s->sh_addr), n);
    }

    // Place → addend of every R_X86_64_RELATIVE relocation.
    std::map<Elf64_Addr, Elf64_Sxword> relative_relocations() const {
        std::map<Elf64_Addr, Elf64_Sxword> out;
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_type != SHT_RELA) continue;
            for (const Elf64_Rela &r : array<Elf64_Rela>(s.sh_offset, s.sh_size / sizeof(Elf64_Rela)))
                if (ELF64_R_TYPE(r.r_info) == R_X86_64_RELATIVE) out[r.r_offset] = r.r_addend;
        }
        return out;
    }

    // The allocated section that holds a virtual address, or none.
    std::optional<Elf64_Shdr> section_of(Elf64_Addr addr) const {
        for (const Elf64_Shdr &s : sections())
            if ((s.sh_flags & SHF_ALLOC) && addr >= s.sh_addr && addr < s.sh_addr + s.sh_size) return s;
        return std::nullopt;
    }

    // The DT_NEEDED names, in order.
    std::vector<std::string> needed() const {
        std::vector<std::string> out;
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_type != SHT_DYNAMIC) continue;
            const Elf64_Shdr strings = sections().at(s.sh_link);
            for (const Elf64_Dyn &d : array<Elf64_Dyn>(s.sh_offset, s.sh_size / sizeof(Elf64_Dyn))) {
                if (d.d_tag == DT_NULL) break;
                if (d.d_tag == DT_NEEDED) out.push_back(string_at(strings, d.d_un.d_val));
            }
        }
        return out;
    }

    // Every version the file needs, library by library (.gnu.version_r).
    std::vector<VersionNeed> version_needs() const {
        std::vector<VersionNeed> out;
        for (const Elf64_Shdr &s : sections()) {
            if (s.sh_type != SHT_GNU_verneed) continue;
            const Elf64_Shdr strings = sections().at(s.sh_link);
            size_t at = s.sh_offset;
            for (uint32_t i = 0; i < s.sh_info; ++i) {  // sh_info: the number of libraries
                const auto need = read<Elf64_Verneed>(at);
                const std::string file = string_at(strings, need.vn_file);
                size_t aux_at = at + need.vn_aux;
                for (uint16_t j = 0; j < need.vn_cnt; ++j) {
                    const auto aux = read<Elf64_Vernaux>(aux_at);
                    out.push_back({file, string_at(strings, aux.vna_name), aux.vna_other,
                                   (aux.vna_flags & VER_FLG_WEAK) != 0});
                    if (aux.vna_next == 0) break;
                    aux_at += aux.vna_next;
                }
                if (need.vn_next == 0) break;
                at += need.vn_next;
            }
        }
        return out;
    }

    // The undefined dynamic symbols, each with the version need its index
    // names. An index that names no need gives the version "index N".
    std::vector<ElfImport> imports() const {
        const std::vector<VersionNeed> needs = version_needs();
        std::vector<ElfImport> out;
        for (const ElfSymbol &s : symbols(".dynsym")) {
            if (s.defined) continue;
            ElfImport import{s.name, s.bind == STB_WEAK, "", ""};
            if (s.version > VER_NDX_GLOBAL) {
                import.version = "index " + std::to_string(s.version);
                for (const VersionNeed &n : needs)
                    if (n.index == s.version) import = {s.name, s.bind == STB_WEAK, n.file, n.version};
            }
            out.push_back(import);
        }
        return out;
    }

private:
    bool fits(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }

    void check(uint64_t offset, uint64_t length) const {
        if (!fits(offset, length))
            throw std::out_of_range("ELF read of " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                                    " beyond the file's " + std::to_string(bytes_.size()));
    }

    void check_count(uint64_t offset, uint64_t count, size_t size) const {
        if (count > bytes_.size() / size)
            throw std::out_of_range("ELF array of " + std::to_string(count) + " entries at " +
                                    std::to_string(offset) + " beyond the file");
        check(offset, count * size);
    }

    template <typename T>
    T read(uint64_t offset) const {
        check(offset, sizeof(T));
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }

    template <typename T>
    std::vector<T> array(uint64_t offset, uint64_t count) const {
        check_count(offset, count, sizeof(T));
        std::vector<T> out(count);
        if (count) std::memcpy(out.data(), bytes_.data() + offset, count * sizeof(T));
        return out;
    }

    // The contents of the first section of a type, as an array.
    template <typename T>
    std::vector<T> section_array(uint32_t type) const {
        for (const Elf64_Shdr &s : sections())
            if (s.sh_type == type) return array<T>(s.sh_offset, s.sh_size / sizeof(T));
        return {};
    }

    // A NUL-terminated string of a string table; it must end inside it.
    std::string string_at(const Elf64_Shdr &table, uint64_t offset) const {
        check(table.sh_offset, table.sh_size);
        if (offset >= table.sh_size) throw std::out_of_range("ELF string outside its table");
        const char *start = reinterpret_cast<const char *>(bytes_.data() + table.sh_offset + offset);
        const size_t length = ::strnlen(start, table.sh_size - offset);
        if (length == table.sh_size - offset) throw std::out_of_range("unterminated ELF string");
        return std::string(start, length);
    }

    Elf64_Ehdr header() const { return read<Elf64_Ehdr>(0); }

    std::vector<Elf64_Shdr> sections() const {
        const Elf64_Ehdr h = header();
        return array<Elf64_Shdr>(h.e_shoff, h.e_shnum);
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace krx::test
