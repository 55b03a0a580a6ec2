// Writes the four registration resources, one file each (TYPE.bin and so
// on), into the folder given, for the resource compiler that puts them
// into the plug-in's Windows module.

#include <cstdio>
#include <string>

#include "resources/resources.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_resources FOLDER\n");
    return 2;
  }
  for (const char* type : {"TYPE", "XREF", "XRFF", "DRVS"}) {
    const auto bytes = kvtiff::FindResourceBytes(type, kvtiff::kResourceId);
    const std::string path = std::string(argv[1]) + "/" + type + ".bin";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "write_resources: can't write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
