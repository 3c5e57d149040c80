// Small PPD files with a chosen model number and options, for tests.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct PpdOption {
    std::string keyword;
    std::string defaultChoice;         // "" for an option without a default
    std::vector<std::string> choices;  // the default is added when missing
};

// PPD text for a model number and options.
std::string MakePpd(int modelNumber, const std::vector<PpdOption> &options = {});

// A temporary directory removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace testsupport
