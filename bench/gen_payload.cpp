// krx-bench-gen-payload <out.S> <code.bin> <data.bin> <code bytes> <data bytes>
//
// Writes the bulk that makes a benchmark build about as large as a real
// plug-in build: machine code of many small functions (code.bin, placed in
// .text), incompressible constant data (data.bin, placed in .rodata) and a
// table in .data.rel.ro with one pointer per function, so the dynamic loader
// has relative relocations to apply as it has for a C++ plug-in with its
// vtables. The builds are linked without section garbage collection, so
// all of it stays in every build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One function of the System V shape int f(int): mov eax, edi; then rounds
// of imul/add/xor/rol on eax with varied constants; ret; int3 padding to 16.
void emit_function(std::vector<uint8_t> &code, Rng &rng) {
    code.insert(code.end(), {0x89, 0xF8});
    const int rounds = 12 + static_cast<int>(rng.next() % 17);
    for (int r = 0; r < rounds; ++r) {
        code.insert(code.end(), {0x69, 0xC0});  // imul eax, eax, imm32
        put32(code, static_cast<uint32_t>(rng.next()) | 1u);
        code.push_back(0x05);  // add eax, imm32
        put32(code, static_cast<uint32_t>(rng.next()));
        code.push_back(0x35);  // xor eax, imm32
        put32(code, static_cast<uint32_t>(rng.next()));
        code.insert(code.end(), {0xC1, 0xC0, static_cast<uint8_t>(1 + rng.next() % 31)});  // rol
    }
    code.push_back(0xC3);
    while (code.size() % 16 != 0) code.push_back(0xCC);
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: krx-bench-gen-payload <out.S> <code.bin> <data.bin> <code bytes> <data bytes>\n");
        return 1;
    }
    const std::string asm_path = argv[1], code_path = argv[2], data_path = argv[3];
    const size_t code_bytes = std::strtoull(argv[4], nullptr, 10);
    const size_t data_bytes = std::strtoull(argv[5], nullptr, 10);

    Rng rng{0x9E3779B97F4A7C15ull};
    std::vector<uint8_t> code;
    std::vector<size_t> starts;
    while (code.size() < code_bytes) {
        starts.push_back(code.size());
        emit_function(code, rng);
    }
    std::vector<uint8_t> data;
    data.reserve(data_bytes + 8);
    while (data.size() < data_bytes) put32(data, static_cast<uint32_t>(rng.next() >> 16));
    data.resize(data_bytes);
    if (!write_file(code_path, code) || !write_file(data_path, data)) {
        std::perror("krx-bench-gen-payload");
        return 1;
    }

    std::string s = "/* Generated: benchmark bulk for a plug-in build. */\n"
                    "    .section .text.krx_bench_code,\"ax\",@progbits\n"
                    "    .balign 64\n"
                    ".Lcode:\n"
                    "    .incbin \"" + code_path + "\"\n"
                    "    .section .rodata.krx_bench_data,\"a\",@progbits\n"
                    "    .balign 64\n"
                    "    .incbin \"" + data_path + "\"\n"
                    "    .section .data.rel.ro.krx_bench_table,\"aw\",@progbits\n"
                    "    .balign 8\n";
    for (size_t start : starts) s += "    .quad .Lcode + " + std::to_string(start) + "\n";
    s += "    .section .note.GNU-stack,\"\",@progbits\n";
    FILE *f = std::fopen(asm_path.c_str(), "w");
    if (!f || std::fputs(s.c_str(), f) < 0 || std::fclose(f) != 0) {
        std::perror("krx-bench-gen-payload");
        return 1;
    }
    std::printf("%zu functions, %zu code bytes, %zu data bytes\n", starts.size(), code.size(), data.size());
    return 0;
}
