// Queues for the tools' tests to find on a private scheduler.
#pragma once

#include <filesystem>
#include <string>

namespace thermkit::test {

// A copy of a kit PPD in dir that reports another make-and-model.
std::filesystem::path ppd_reporting(const std::filesystem::path &dir,
                                    const std::string &make_and_model);

} // namespace thermkit::test
