// The peer of the PAK deflate benchmark: zlib's own inflate of a zlib stream
// file into a file, in 64 KiB pieces.
//
//   zlib_inflate <in> <out>
#include <zlib.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zlib_inflate <in> <out>\n");
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  FILE* out = std::fopen(argv[2], "wb");
  if (in == nullptr || out == nullptr) return 1;
  z_stream stream = {};
  if (inflateInit(&stream) != Z_OK) return 1;
  std::vector<unsigned char> input(65536), output(65536);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    stream.avail_in = static_cast<uInt>(std::fread(input.data(), 1, input.size(), in));
    if (stream.avail_in == 0) break;
    stream.next_in = input.data();
    do {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      status = inflate(&stream, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) return 1;
      std::fwrite(output.data(), 1, output.size() - stream.avail_out, out);
    } while (stream.avail_out == 0);
  }
  inflateEnd(&stream);
  std::fclose(in);
  return std::fclose(out) == 0 && status == Z_STREAM_END ? 0 : 1;
}
