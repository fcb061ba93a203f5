// A process with one connection and its rates for a second, added to a process
// table: the applications' rates and lists are tested on tables built this way.
#pragma once

#include "core/process_track.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace quellix::test {

inline TProcessItem* AddProcess(TProcessDict& dict, uint32_t pid, const QString& path, const QString& description,
                                int64_t rateIn, int64_t rateOut, bool excluded = false)
{
    auto process = std::make_unique<TProcessItem>();
    process->PID = pid;
    process->ImagePath = path;
    process->Description = description;
    process->Excluded = excluded;
    auto connection = std::make_unique<TConnectionItem>(nullptr, TConnectionEndpoints{}, TConnectionStart::csOpened);
    connection->RateIn.Add(rateIn);
    connection->RateIn.NextSecond();
    connection->RateOut.Add(rateOut);
    connection->RateOut.NextSecond();
    process->Connections[1] = std::move(connection);
    return dict.Add(std::move(process));
}

}  // namespace quellix::test
