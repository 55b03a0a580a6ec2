// A host written from the plug-in's interface alone, as a third party
// would write one for 32-bit Windows: its own RODAZUDA.DLL, whose fifteen
// services are __stdcall far functions exported by ordinal (host_services.def),
// whose addresses are machine pointers, whose new blocks are garbage
// (0xA5) and whose relocatable blocks, pixel maps included, move at every
// service call. DrawStill loads KV-TIFF.DLL, asks XGETINFO and XGETVIDEO
// through __stdcall pointers found by name, and writes the frame drawn at
// 1:1 as a PPM file. Nothing of the project's own is included.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

using Address = std::uint32_t;  // a machine pointer on this 32-bit host

struct Rect16 {
  std::int16_t left, top, right, bottom;
};

// Addresses travel as 32-bit integers, so these two conversions lose nothing only in a 32-bit
// build.
std::uint8_t* Bytes(Address a) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(a));
}
Address AddressOf(const void* p) {
  return static_cast<Address>(reinterpret_cast<std::uintptr_t>(p));
}
// Stores the low 16 bits, low byte first, one byte at a time, so p may be unaligned, as at offset
// 139 of the globals.
void Put16(std::uint8_t* p, int v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The result is signed: bytes FF FF read as -1, and a stored 32768 comes back as -32768.
std::int16_t Get16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const std::uint8_t* p) {
  // The top byte is widened to unsigned before the shift, since shifting it as an int could run
  // into the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Keeps the size because MoveBlocks must know how much to copy, and malloc offers no standard way
// to ask.
struct Relocatable {
  std::uint32_t size;
};

// State shared by the services and DrawStill, which fills it before calling the plug-in. An
// importFile of 0 means no import file is open; real references start at 100.
struct Host {
  std::map<Address, Relocatable> handles;  // by master pointer
  Address globals = 0;
  Address record = 0;
  Address bandMap = 0;
  Address destinationMap = 0;
  std::map<int, std::FILE*> files;
  int nextRef = 100;
  int importFile = 0;
  const char* name = nullptr;
};
Host g_host;

std::uint8_t* Garbage(std::uint32_t size) {
  auto* p = static_cast<std::uint8_t*>(std::malloc(size));
  if (p != nullptr) std::memset(p, 0xA5, size);
  return p;
}

// A handle is the address of a 4-byte master pointer that holds the block's address. The master
// stays put while the block moves, so a handle stays good but an address read through it does not.
// Returns 0 when either allocation fails.
Address NewHandle(std::uint32_t size) {
  std::uint8_t* master = Garbage(4);
  std::uint8_t* block = Garbage(size);
  if (master == nullptr || block == nullptr) {
    std::free(master);
    std::free(block);
    return 0;
  }
  Put32(master, AddressOf(block));
  g_host.handles[AddressOf(master)] = Relocatable{size};
  return AddressOf(master);
}

// Moves every relocatable block, pixel maps included, wiping the old place.
void MoveBlocks() {
  for (auto& [handle, block] : g_host.handles) {
    std::uint8_t* from = Bytes(Get32(Bytes(handle)));
    // The new block is taken before the old one is freed, so it cannot land on the same address.
    // If there is no memory, the block simply stays where it is.
    std::uint8_t* to = static_cast<std::uint8_t*>(std::malloc(block.size));
    if (to == nullptr) continue;
    std::memcpy(to, from, block.size);
    // Wiped before it is freed, so a stale pointer is likely to read 0xDD instead of plausible old
    // data.
    std::memset(from, 0xDD, block.size);
    std::free(from);
    Put32(Bytes(handle), AddressOf(to));
  }
}

struct Call {
  // Runs as a service returns, after its work is done and its result worked out. Pointers passed
  // in therefore hold during the call, and data read into a relocatable block moves along with it.
  ~Call() { MoveBlocks(); }
};

Address NewPixelMap(int width, int height) {
  // Four bytes a pixel after a 16-byte header with width at 0, height at 2 and row bytes at 12.
  // Row bytes are read back as signed 16 bits, so a width may be at most 8191 (32764 bytes).
  const std::uint32_t rowBytes = static_cast<std::uint32_t>(width) * 4;
  const Address map = NewHandle(16 + rowBytes * static_cast<std::uint32_t>(height));
  if (map == 0) return 0;
  std::uint8_t* p = Bytes(Get32(Bytes(map)));
  Put16(p, width);
  Put16(p + 2, height);
  Put16(p + 12, static_cast<int>(rowBytes));
  return map;
}

}  // namespace

// Exported by ordinal and name through host_services.def.
#define SERVICE extern "C"

SERVICE Address WINAPI HostGetGlobals() {
  Call call;
  // The globals come from Garbage, not NewHandle, so they are not in handles and keep their
  // address.
  return g_host.globals;
}
SERVICE Address WINAPI HostGetFileRecord(std::int16_t importId) {
  Call call;
  // This host has a single import, number 1; any other number gets 0.
  return importId == 1 ? g_host.record : 0;
}
SERVICE std::int16_t WINAPI HostOpenImportFile(std::int16_t importId, std::int16_t) {
  Call call;
  if (importId != 1) return -43;
  std::FILE* f = std::fopen(g_host.name, "rb");
  if (f == nullptr) return -43;
  // Remembered apart from files because HostCloseImportFile is given an import number, not a file
  // reference.
  g_host.importFile = g_host.nextRef++;
  g_host.files[g_host.importFile] = f;
  return static_cast<std::int16_t>(g_host.importFile);
}
SERVICE void WINAPI HostCloseFile(std::int16_t fileRef) {
  Call call;
  auto it = g_host.files.find(fileRef);
  // An unknown or already closed reference is ignored, so a second close does no harm.
  if (it == g_host.files.end()) return;
  std::fclose(it->second);
  g_host.files.erase(it);
}
SERVICE void WINAPI HostCloseImportFile(std::int16_t) {
  // Has no Call of its own: HostCloseFile moves the blocks, and with no import file open nothing
  // moves.
  if (g_host.importFile != 0) HostCloseFile(static_cast<std::int16_t>(g_host.importFile));
  g_host.importFile = 0;
}
SERVICE std::int16_t WINAPI HostOpenNamedFile(std::int16_t, std::int32_t, const char* name,
                                              std::int16_t, std::int16_t* fileRef) {
  Call call;
  std::FILE* f = std::fopen(name, "rb");
  if (f == nullptr) return -43;
  *fileRef = static_cast<std::int16_t>(g_host.nextRef);
  g_host.files[g_host.nextRef++] = f;
  return 0;
}
SERVICE std::int16_t WINAPI HostSetFilePosition(std::int16_t fileRef, std::int16_t,
                                                std::int32_t position) {
  Call call;
  // Seeking past the end normally succeeds in C, so a position that is too large shows up as a
  // short read, not here.
  return std::fseek(g_host.files.at(fileRef), position, SEEK_SET) == 0 ? 0 : -40;
}
SERVICE std::int16_t WINAPI HostReadFile(std::int16_t fileRef, std::int32_t* count, void* buffer) {
  Call call;
  const std::size_t want = static_cast<std::size_t>(*count);
  const std::size_t got = std::fread(buffer, 1, want, g_host.files.at(fileRef));
  *count = static_cast<std::int32_t>(got);
  // A short read still delivers its bytes and sets count to the number read; asking for 100 with
  // 60 left gives 60 and -39.
  return got == want ? 0 : -39;
}
SERVICE std::int16_t WINAPI HostGetFileLength(std::int16_t fileRef, std::int32_t* length) {
  Call call;
  std::FILE* f = g_host.files.at(fileRef);
  // The length is found by seeking to the end, so the position is saved and put back, or the
  // caller's next read would start there.
  const long here = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  *length = static_cast<std::int32_t>(std::ftell(f));
  std::fseek(f, here, SEEK_SET);
  return 0;
}
SERVICE Address WINAPI HostNewHandle(std::int32_t size) {
  Call call;
  return size > 0 ? NewHandle(static_cast<std::uint32_t>(size)) : 0;
}
SERVICE Address WINAPI HostNewPointer(std::int32_t size) {
  Call call;
  // Pointer blocks are not entered in handles, so unlike handle blocks they do not move.
  return size > 0 ? AddressOf(Garbage(static_cast<std::uint32_t>(size))) : 0;
}
SERVICE void WINAPI HostDisposeHandle(Address handle) {
  Call call;
  // The block goes first, because its address is held in the master. The entry must be erased
  // before the function ends, or MoveBlocks would follow a freed master.
  std::free(Bytes(Get32(Bytes(handle))));
  std::free(Bytes(handle));
  g_host.handles.erase(handle);
}
SERVICE void WINAPI HostDisposePointer(Address address) {
  Call call;
  std::free(Bytes(address));
}
SERVICE Address WINAPI HostGetPixelMap(std::int16_t id) {
  Call call;
  return id == 1 ? g_host.bandMap : g_host.destinationMap;
}
// At 1:1 or scaled, nearest pixel; both maps are bottom-up.
SERVICE void WINAPI HostCopyPixels(Address source, Address destination, const Rect16* from,
                                   const Rect16* to, std::int16_t, std::int16_t) {
  Call call;
  // Takes the addresses of the maps themselves, not handles, so the caller must look them up after
  // its last service call.
  const std::uint8_t* s = Bytes(source);
  std::uint8_t* d = Bytes(destination);
  const int sw = from->right - from->left, sh = from->bottom - from->top;
  const int dw = to->right - to->left, dh = to->bottom - to->top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  for (int y = 0; y < dh; ++y) {
    // Integer division picks the source row: shrinking 4 rows to 2 takes rows 0 and 2. Pixels
    // outside either map are skipped, not treated as an error.
    const int dy = to->top + y, sy = from->top + y * sh / dh;
    if (dy < 0 || dy >= Get16(d + 2) || sy < 0 || sy >= Get16(s + 2)) continue;
    for (int x = 0; x < dw; ++x) {
      const int dx = to->left + x, sx = from->left + x * sw / dw;
      if (dx < 0 || dx >= Get16(d) || sx < 0 || sx >= Get16(s)) continue;
      // Row 0 is the top but is stored last: in a map 4 high, row 0 lies 3 rows into the data.
      std::memcpy(d + 16 + (Get16(d + 2) - 1 - dy) * Get16(d + 12) + dx * 4,
                  s + 16 + (Get16(s + 2) - 1 - sy) * Get16(s + 12) + sx * 4, 4);
    }
  }
}

// Draws the still image file (a drive-letter name) at 1:1 into ppm: 0, or
// the plug-in's result code, or 10 + n for a host's failure n.
extern "C" int DrawStill(const char* plugin, const char* file, const char* ppm) {
  HMODULE module = ::LoadLibraryA(plugin);
  if (module == nullptr) return 11;
  // The 18-byte request is passed by value.
  struct Request {
    std::uint8_t bytes[18];
  };
  using GetInfo = std::uint8_t(WINAPI*)(std::int16_t, Address);
  using GetVideo = std::uint8_t(WINAPI*)(Request);
  auto getInfo =
      reinterpret_cast<GetInfo>(reinterpret_cast<void*>(::GetProcAddress(module, "XGETINFO")));
  auto getVideo =
      reinterpret_cast<GetVideo>(reinterpret_cast<void*>(::GetProcAddress(module, "XGETVIDEO")));
  // The plug-in's own XREF resource supplies the type table below, so the host needs no copy of
  // it.
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(1000), "XREF");
  if (getInfo == nullptr || getVideo == nullptr || found == nullptr) return 12;
  const auto* xref =
      static_cast<const std::uint8_t*>(::LockResource(::LoadResource(module, found)));
  const std::uint32_t xrefSize = ::SizeofResource(module, found);

  g_host.name = file;
  g_host.globals = AddressOf(Garbage(160));
  const Address typeTable = NewHandle(xrefSize - 2);
  // The first two bytes of the resource are left out, and the handle to the rest goes at offset 54
  // of the globals.
  std::memcpy(Bytes(Get32(Bytes(typeTable))), xref + 2, xrefSize - 2);
  Put32(Bytes(g_host.globals) + 54, typeTable);
  g_host.bandMap = NewPixelMap(2000, 32);
  // The number 1 is the one HostGetPixelMap answers with bandMap.
  Put16(Bytes(g_host.globals) + 139, 1);
  g_host.record = NewHandle(338);
  std::uint8_t* r = Bytes(Get32(Bytes(g_host.record)));
  // Clears bytes 6 to 271. The name copied to offset 12 takes at most 259 bytes, up to 270, so a
  // zero always ends it. The raw pointer r holds because no service runs before getInfo.
  std::memset(r + 6, 0, 266);
  std::strncpy(reinterpret_cast<char*>(r + 12), file, 259);
  Put32(r + 314, 0x54494646);  // 'TIFF'
  Put32(r + 334, 0);

  std::uint8_t* info = Garbage(22);
  const std::uint8_t answer = getInfo(1, AddressOf(info));
  if (answer != 0) return answer;
  const int width = Get16(info + 4), height = Get16(info + 6);
  // Made only now because its size comes from the plug-in's answer, at offsets 4 and 6 of info.
  g_host.destinationMap = NewPixelMap(width, height);
  if (g_host.destinationMap == 0) return 13;
  auto* rect = reinterpret_cast<Rect16*>(Garbage(8));
  *rect = Rect16{0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
  Request request{};
  // Bytes 0 to 5 are never set and stay 0xA5, so the plug-in is handed garbage there.
  std::memset(request.bytes, 0xA5, sizeof(request.bytes));
  Put32(request.bytes + 6, AddressOf(rect));
  // Any map number but 1 gets destinationMap from HostGetPixelMap; the 1 that follows is the
  // import number used for getInfo.
  Put16(request.bytes + 10, 2);
  Put16(request.bytes + 12, 1);
  Put32(request.bytes + 14, 0);
  const std::uint8_t drawn = getVideo(request);
  if (drawn != 0) return drawn;
  if (!g_host.files.empty()) return 14;  // a file left open

  std::FILE* out = std::fopen(ppm, "wb");
  if (out == nullptr) return 15;
  std::fprintf(out, "P6\n%d %d\n255\n", width, height);
  // Looked up after getVideo, since the map has moved with every service call made while drawing.
  const std::uint8_t* map = Bytes(Get32(Bytes(g_host.destinationMap)));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    // PPM rows run from the top down, so the bottom-up map is read from its last row back.
    const std::uint8_t* p = map + 16 + (height - 1 - y) * Get16(map + 12);
    for (int x = 0; x < width; ++x) {
      // Pixels are stored blue, green, red and a fourth byte; PPM wants red first, and the fourth
      // byte is dropped.
      row[x * 3] = p[x * 4 + 2];
      row[x * 3 + 1] = p[x * 4 + 1];
      row[x * 3 + 2] = p[x * 4];
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  // Buffered data may only reach the disk at the close, so a failed close counts as a failed
  // write.
  return std::fclose(out) == 0 ? 0 : 15;
}
