// Our writer and reader against another JSON implementation: Python's json module.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "messages_samples.hpp"
#include "tovarn/agent/messages.hpp"
#include "tovarn/testing/program.hpp"
#include "tovarn/testing/test_server.hpp"

namespace tovarn::agent {
namespace {

// Appends a four-byte length in the machine's own byte order, then the payload; frames reads the
// same layout back.
void put_frame(std::string& out, const base::SecretBytes& payload) {
  auto length = static_cast<std::uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(payload.begin(), payload.end());
}

std::vector<std::string> frames(const std::string& data) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // A three-byte payload moves the position on by seven. Fewer than four bytes left over are
  // ignored, and substr shortens a last payload that is cut off.
  while (at + 4 <= data.size()) {
    std::uint32_t length = 0;
    std::memcpy(&length, data.data() + at, 4);
    out.push_back(data.substr(at + 4, length));
    at += 4 + length;
  }
  return out;
}

TEST(MessagesInterop, PythonReadsWhatWeWriteAndWeReadWhatPythonWrites) {
  const auto requests = samples::sample_requests();
  const auto responses = samples::sample_responses();
  std::string ours;
  for (const auto& r : requests) put_frame(ours, protocol::encode_request(r));
  for (const auto& r : responses) put_frame(ours, protocol::encode_response(r));

  tovarn::testing::TempDir dir;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Python opens the file.
  std::ofstream(dir / "ours", std::ios::binary) << ours;
  auto run = tovarn::testing::run_program({"/usr/bin/python3",
                                           std::string(TOVARN_TEST_DIR) + "/messages_peer.py",
                                           (dir / "ours").string(), (dir / "python").string()});
  ASSERT_TRUE(run.exited_zero) << run.text;

  std::ifstream in(dir / "python", std::ios::binary);
  auto theirs = frames(std::string(std::istreambuf_iterator<char>(in), {}));
  // The frames must come back one per message, requests first, in the order written. Checking the
  // count first keeps the indexing in both loops within range.
  ASSERT_EQ(theirs.size(), requests.size() + responses.size());
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(theirs[i]);
    auto got = protocol::decode_request(theirs[i]);
    ASSERT_TRUE(got) << to_string(got.error());
    // Decoded values are compared, not JSON text, so the two writers may differ in spacing or
    // escaping.
    EXPECT_TRUE(*got == requests[i]);
  }
  for (std::size_t i = 0; i < responses.size(); ++i) {
    // Responses follow all the requests, so response i sits at that offset.
    const auto& json = theirs[requests.size() + i];
    SCOPED_TRACE(json);
    auto got = protocol::decode_response(json);
    ASSERT_TRUE(got) << to_string(got.error());
    EXPECT_TRUE(*got == responses[i]);
  }
}

}  // namespace
}  // namespace tovarn::agent
