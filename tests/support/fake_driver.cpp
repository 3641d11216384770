#include "tests/support/fake_driver.h"

namespace hv::test {
namespace {

class FakeConnection : public DriverConnection {
 public:
  explicit FakeConnection(FakeDriver& d) : d_(d) {}
  bool Transfer(std::span<const uint8_t> in, std::span<uint8_t, 8> reply,
                size_t& returned) override {
    d_.requests.push_back({std::vector<uint8_t>(in.begin(), in.end())});
    Reply r = d_.default_reply;
    size_t n = 8;
    bool ok = d_.answer ? d_.answer(d_.requests.back(), r, n) : true;
    if (!ok) return false;
    for (size_t i = 0; i < n && i < 8; ++i) reply[i] = r[i];
    returned = n;
    return true;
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

std::function<std::unique_ptr<DriverConnection>(const std::string&)> FakeDriver::Opener() {
  return [this](const std::string& path) -> std::unique_ptr<DriverConnection> {
    opened.push_back(path);
    if (refuse_open) return nullptr;
    return std::make_unique<FakeConnection>(*this);
  };
}

}  // namespace hv::test
