// A text viewed from memory with its record index, both released at the end of the test.
#pragma once
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "bytes_view.h"
#include "record_index.h"
#include "reference/index_order.h"
#include "text_view.h"
#include "whole_order.h"

struct indexed_text {
    qrix::mapped_text owner;
    qrix::text_view view{nullptr, 0};
    reference::record_index index{nullptr, 0, 0, false};

    explicit indexed_text(const std::string& text, bool sorted = false) {
        EXPECT_EQ(qrix::view_from_bytes(text.data(), text.size(), false, &owner),
                  qrix::view_status::ok);
        view = owner.view();
        EXPECT_TRUE(reference::index_collect(view, &index));
        if (sorted) {
            EXPECT_TRUE(qrix::sort_whole_index(view, &index));
        }
    }
    indexed_text(const indexed_text&) = delete;
    indexed_text& operator=(const indexed_text&) = delete;

    // Each entry's position in the text, in the index's order.
    std::vector<size_t> offsets() const {
        std::vector<size_t> at;
        for (uint64_t i = 0; i < index.count; ++i)
            at.push_back(static_cast<size_t>(index.items[i].entry - view.data));
        return at;
    }
};
