#pragma once

#include <cstdint>

#include "player/io/kxplayerdatasource.h"

// A block of memory (not owned) read into the main output's byte ring.
class KXPlayerDataSourceChar : public KXPlayerDataSource {
public:
    explicit KXPlayerDataSourceChar(int32_t mediaType);
    // Stores the block and sets the byte position to 0.
    void SetBuffer(const uint8_t* data, int64_t size);
    int Process(int* didWork) override;
    int Close() override;

private:
    const uint8_t* m_data = nullptr;
    int64_t m_size = 0;
    int32_t m_opened = 0;
};
