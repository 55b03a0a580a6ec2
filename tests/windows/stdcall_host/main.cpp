// stdcall_host PLUGIN FILE OUT.ppm: draws a still image through the host of
// host_services.cpp; the exit status is what DrawStill answered.
#include <cstdio>

extern "C" __declspec(dllimport) int DrawStill(const char* plugin, const char* file,
                                               const char* ppm);

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: stdcall_host PLUGIN FILE OUT.ppm\n");
    return 2;
  }
  return DrawStill(argv[1], argv[2], argv[3]);
}
