// read_floor: the yardstick for reading event lines.  Reads a JSON Lines
// file, parses every line with the runtime-dispatched parser (the best
// kernel for this processor) and visits every value of it, doing nothing
// else: what no reader of the same file can go below.
//
//   read_floor FILE
//
// Prints the lines, the values visited, the kernel, and the wall time.
#include <simdjson.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Every value of `element`, itself included, counted; keys, numbers and
// strings are read.
std::uint64_t Visit(simdjson::dom::element element, double& sum) {
  switch (element.type()) {
    case simdjson::dom::element_type::ARRAY: {
      std::uint64_t count = 1;
      for (const simdjson::dom::element child : element.get_array()) count += Visit(child, sum);
      return count;
    }
    case simdjson::dom::element_type::OBJECT: {
      std::uint64_t count = 1;
      for (const simdjson::dom::key_value_pair field : element.get_object()) {
        sum += static_cast<double>(field.key.size());
        count += Visit(field.value, sum);
      }
      return count;
    }
    case simdjson::dom::element_type::INT64: sum += static_cast<double>(element.get_int64().value_unsafe()); return 1;
    case simdjson::dom::element_type::UINT64: sum += static_cast<double>(element.get_uint64().value_unsafe()); return 1;
    case simdjson::dom::element_type::DOUBLE: sum += element.get_double().value_unsafe(); return 1;
    case simdjson::dom::element_type::STRING: sum += static_cast<double>(element.get_string().value_unsafe().size()); return 1;
    case simdjson::dom::element_type::BOOL: sum += element.get_bool().value_unsafe() ? 1 : 0; return 1;
    case simdjson::dom::element_type::NULL_VALUE: return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "read_floor: cannot open %s\n", argv[1]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  simdjson::dom::parser parser;
  std::string line;
  std::uint64_t lines = 0, values = 0, bad = 0;
  double sum = 0;
  while (std::getline(in, line)) {
    ++lines;
    simdjson::dom::element document;
    if (parser.parse(line).get(document) != simdjson::SUCCESS) {
      ++bad;
      continue;
    }
    values += Visit(document, sum);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%llu lines (%llu not JSON), %llu values, kernel %s, %.3f s (checksum %.6g)\n",
              static_cast<unsigned long long>(lines), static_cast<unsigned long long>(bad),
              static_cast<unsigned long long>(values), simdjson::get_active_implementation()->name().c_str(), seconds,
              sum);
  return 0;
}
