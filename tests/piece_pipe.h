// A pipe whose reader gets chosen pieces of a stream, one read each: a piece is written only
// once the reader has taken all of the one before, so that no read can return bytes of two
// pieces, however fast or slow either side runs. A read that asks for fewer bytes than a piece
// holds splits it further.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

class piece_pipe {
  public:
    explicit piece_pipe(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {
        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        read_end_ = fds[0];
        write_end_ = fds[1];
        // Non-blocking, so that a reader that stops early cannot hold the writer for good.
        EXPECT_EQ(fcntl(write_end_, F_SETFL, O_NONBLOCK), 0);
        writer_ = std::thread([this] { write_pieces(); });
    }
    ~piece_pipe() {
        given_up_ = true;
        writer_.join();
        close(read_end_);
    }
    piece_pipe(const piece_pipe&) = delete;
    piece_pipe& operator=(const piece_pipe&) = delete;

    int read_end() const { return read_end_; }

    // The pieces cut from bytes at the given offsets, in increasing order.
    static std::vector<std::string> cut(const std::string& bytes, const std::vector<size_t>& at) {
        std::vector<std::string> pieces;
        size_t from = 0;
        for (const size_t to : at) {
            pieces.push_back(bytes.substr(from, to - from));
            from = to;
        }
        pieces.push_back(bytes.substr(from));
        return pieces;
    }

  private:
    void pause() { std::this_thread::sleep_for(std::chrono::microseconds(20)); }

    bool pipe_empty() {
        int waiting = 0;
        return ioctl(read_end_, FIONREAD, &waiting) == 0 && waiting == 0;
    }

    void write_piece(const std::string& piece) {
        size_t done = 0;
        while (done < piece.size() && !given_up_) {
            const ssize_t n = write(write_end_, piece.data() + done, piece.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else if (errno == EAGAIN || errno == EINTR)
                pause();
            else
                break; // the reader is gone
        }
        while (!given_up_ && !pipe_empty())
            pause();
    }

    void write_pieces() {
        for (const std::string& piece : pieces_)
            if (!piece.empty()) write_piece(piece);
        close(write_end_);
    }

    std::vector<std::string> pieces_;
    int read_end_ = -1;
    int write_end_ = -1;
    std::atomic<bool> given_up_{false};
    std::thread writer_;
};
