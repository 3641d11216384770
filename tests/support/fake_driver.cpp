/*
 * Gives a DeviceSession an opener whose connections record each request in the shared FakeDriver
 * and answer from its scripted fields.
 */
#include "tests/support/fake_driver.h"

namespace hv::test {
namespace {

class FakeConnection : public DriverConnection {
 public:
  explicit FakeConnection(FakeDriver& d) : d_(d) {}
  // The request is recorded first, so a failed answer still appears in requests. The script may
  // change n; at most 8 bytes are copied, but returned reports n as the script gave it.
  DeviceStatus Transfer(std::span<const uint8_t> in, std::span<uint8_t, 8> reply,
                        size_t& returned) override {
    d_.requests.push_back({std::vector<uint8_t>(in.begin(), in.end())});
    Reply r = d_.default_reply;
    size_t n = 8;
    bool ok = d_.answer ? d_.answer(d_.requests.back(), r, n) : true;
    if (!ok) return d_.failure;
    for (size_t i = 0; i < n && i < 8; ++i) reply[i] = r[i];
    returned = n;
    return {};
  }
  bool Close() override {
    ++d_.closes;
    if (d_.on_close) d_.on_close();
    return true;
  }

 private:
  FakeDriver& d_;
};

}  // namespace

// The lambda captures this, so the FakeDriver must outlive the opener and every connection it
// makes.
std::function<OpenResult(const std::string&)> FakeDriver::Opener() {
  return [this](const std::string& path) -> OpenResult {
    opened.push_back(path);
    if (refuse_open) return {nullptr, refusal};
    return {std::make_unique<FakeConnection>(*this), {}};
  };
}

}  // namespace hv::test
