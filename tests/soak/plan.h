// The queues of a load run and the jobs it sends them, drawn from a seed:
// every filter family at 203 and 300 dpi; raster, PDF and PNG documents of
// 1 to 5 labels; cancels at random moments; bad files.
#pragma once

#include "documents.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace soak {

enum class Family { direct, paced, compressed };

std::string_view FamilyName(Family family);

struct QueueModel {
    std::string_view queue; // the queue's name in the private scheduler
    std::string_view ppd;   // file name in build/ppds
    int model;              // the PPD's cupsModelNumber
    Family family;
    unsigned dpi;
};

inline constexpr QueueModel kQueues[] = {
    {"LT-20", "Thermkit LT-20.ppd", 20, Family::direct, 203},
    {"LT-20-HR", "Thermkit LT-20 HR.ppd", 20, Family::direct, 300},
    {"LT-120", "Thermkit LT-120.ppd", 120, Family::direct, 203},
    {"LT-120-HR", "Thermkit LT-120 HR.ppd", 120, Family::direct, 300},
    {"LT-21", "Thermkit LT-21.ppd", 21, Family::paced, 203},
    {"LT-21-HR", "Thermkit LT-21 HR.ppd", 21, Family::paced, 300},
    {"LT-22", "Thermkit LT-22.ppd", 22, Family::paced, 203},
    {"LT-22-HR", "Thermkit LT-22 HR.ppd", 22, Family::paced, 300},
    {"LT-100", "Thermkit LT-100 Series.ppd", 100, Family::compressed, 203},
    {"LT-100-HR", "Thermkit LT-100 HR.ppd", 100, Family::compressed, 300},
    {"LT-101", "Thermkit LT-101.ppd", 101, Family::compressed, 203},
    {"LT-101-HR", "Thermkit LT-101 HR.ppd", 101, Family::compressed, 300},
    {"LT-121", "Thermkit LT-121.ppd", 121, Family::compressed, 203},
    {"LT-121-HR", "Thermkit LT-121 HR.ppd", 121, Family::compressed, 300},
};

// The resolutions of kQueues, each once.
std::vector<unsigned> Resolutions();

struct PlannedJob {
    int index = 0; // 1-based, in the order sent
    const QueueModel *queue = nullptr;
    const Document *document = nullptr;
    int copies = 1;
    int cancel_after_ms = -1; // when the cancel goes out after the job was sent; -1: never

    // Labels the job prints when nothing stops it.
    int Labels() const { return document->pages * copies; }
};

// jobs jobs over kQueues from documents, the same for the same seed.
std::vector<PlannedJob> MakePlan(const std::vector<Document> &documents, int jobs,
                                 std::uint64_t seed, int max_labels);

} // namespace soak
