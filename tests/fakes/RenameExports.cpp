// Gives the fake updater library its decorated export names. Every ELF
// linker reads "name@@version" in a symbol name as a symbol version, so a
// name like "?M16Upd_Init@@YAHH@Z" cannot be linked; the library is linked
// with same-length placeholders ('?' as 'Q', '@' as 'A') and a SysV hash
// table only, and this tool writes the real names into its dynamic string
// table and rebuilds the hash table, so that dlsym finds them.
//
//   rename_exports LIBRARY DECORATED-NAME...
//
// ELF64 little-endian only (the platforms the tests run on).
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "rename_exports: %s\n", why.c_str());
  return 1;
}

template <typename T>
T* At(std::vector<char>& bytes, std::size_t offset) {
  return reinterpret_cast<T*>(bytes.data() + offset);
}

std::uint32_t ElfHash(const char* name) {
  std::uint32_t h = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h = (h << 4) + *p;
    const std::uint32_t g = h & 0xF0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail("usage: rename_exports LIBRARY DECORATED-NAME...");
  std::vector<char> bytes;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return Fail(std::string("cannot read ") + argv[1]);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  if (bytes.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0 ||
      bytes[EI_CLASS] != ELFCLASS64 || bytes[EI_DATA] != ELFDATA2LSB)
    return Fail("not an ELF64 little-endian file");
  const auto& eh = *At<Elf64_Ehdr>(bytes, 0);
  const Elf64_Shdr* sections = At<Elf64_Shdr>(bytes, eh.e_shoff);
  const Elf64_Shdr *dynsym = nullptr, *hash = nullptr;
  for (int i = 0; i < eh.e_shnum; ++i) {
    if (sections[i].sh_type == SHT_DYNSYM) dynsym = &sections[i];
    if (sections[i].sh_type == SHT_HASH) hash = &sections[i];
    if (sections[i].sh_type == SHT_GNU_HASH) return Fail("link with --hash-style=sysv");
  }
  if (!dynsym || !hash) return Fail("no dynamic symbol or hash table");
  const Elf64_Shdr& dynstr = sections[dynsym->sh_link];
  auto* symbols = At<Elf64_Sym>(bytes, dynsym->sh_offset);
  const std::size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
  char* strings = At<char>(bytes, dynstr.sh_offset);

  for (int a = 2; a < argc; ++a) {
    const std::string decorated = argv[a];
    std::string placeholder = decorated;
    for (char& c : placeholder) c = c == '?' ? 'Q' : c == '@' ? 'A' : c;
    bool found = false;
    for (std::size_t i = 1; i < count; ++i) {
      char* name = strings + symbols[i].st_name;
      if (placeholder != name) continue;
      // A name shared with the tail of another string would rename both.
      if (symbols[i].st_name > 0 && name[-1] != '\0') return Fail("shared string " + placeholder);
      std::memcpy(name, decorated.data(), decorated.size());
      found = true;
    }
    if (!found) return Fail("no export " + placeholder);
  }

  // SysV hash: nbucket, nchain, buckets, chains; rebuilt for the new names.
  auto* table = At<std::uint32_t>(bytes, hash->sh_offset);
  const std::uint32_t nbucket = table[0], nchain = table[1];
  if (nchain != count) return Fail("hash table does not fit the symbol table");
  std::uint32_t* buckets = table + 2;
  std::uint32_t* chains = buckets + nbucket;
  std::fill(buckets, buckets + nbucket, 0u);
  std::fill(chains, chains + nchain, 0u);
  for (std::uint32_t i = 1; i < nchain; ++i) {
    const std::uint32_t b = ElfHash(strings + symbols[i].st_name) % nbucket;
    chains[i] = buckets[b];
    buckets[b] = i;
  }

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 0 : Fail(std::string("cannot write ") + argv[1]);
}
