#pragma once

#include "Protocol.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>

namespace xproxy {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

asio::awaitable<proto::Frame> readFrame(TlsStream& tls);
asio::awaitable<void> writeFrame(TlsStream& tls, const proto::Bytes& frame);

// Wakes one coroutine waiting on it; a steady_timer that is cancelled instead of expiring.
class Signal {
public:
    explicit Signal(const asio::any_io_executor& ex);
    asio::awaitable<void> wait();
    void notify();

private:
    asio::steady_timer timer_;
};

class Mux;

// One multiplexed connection: a local TCP socket paired with a stream id. Each direction is
// bounded by the peer's window, so a slow socket never buffers more than kInitialWindow, and an
// idle stream holds no buffer at all.
class MuxStream : public std::enable_shared_from_this<MuxStream> {
public:
    MuxStream(std::weak_ptr<Mux> mux, uint32_t id, const asio::any_io_executor& ex);

    uint32_t id() const { return id_; }
    void attach(asio::ip::tcp::socket socket);
    void deliver(proto::Bytes data);
    void grant(uint32_t bytes);
    void remoteClosed();
    // Closes the socket; notifyPeer sends a Close frame first.
    void finish(bool notifyPeer);

private:
    asio::awaitable<void> pumpToPeer();
    asio::awaitable<void> pumpToSocket();
    // Reads what the socket holds, up to the send window, without waiting; empty when nothing.
    proto::Bytes readDataFrame(std::error_code& ec);
    // Counts bytes written to the socket and returns them to the peer in batches.
    void acknowledge(std::size_t bytes);

    std::weak_ptr<Mux> mux_;
    uint32_t id_;
    asio::ip::tcp::socket socket_;
    Signal windowOpened_, dataQueued_;
    int64_t sendWindow_ = proto::kInitialWindow;
    std::size_t queuedBytes_ = 0;
    std::size_t unacknowledged_ = 0;
    std::deque<proto::Bytes> toSocket_;
    bool remoteClosed_ = false;
    bool closed_ = false;
};

// Frame transport over one authenticated TLS connection. Runs on one io_context thread.
class Mux : public std::enable_shared_from_this<Mux> {
public:
    using ControlHandler = std::function<void(const proto::Frame&)>;
    using CloseHandler = std::function<void(std::error_code)>;

    Mux(std::unique_ptr<TlsStream> tls, ControlHandler onControl, CloseHandler onClosed);

    void start();
    void send(proto::FrameType type, uint32_t streamId, std::span<const uint8_t> payload = {});
    // Queues a frame that is already encoded.
    void sendFrame(proto::Bytes frame);
    // Flushes what is queued, then closes.
    void closeAfterFlush();
    void close(std::error_code reason = {});
    bool isOpen() const { return open_; }

    std::shared_ptr<MuxStream> addStream(uint32_t id);
    void removeStream(uint32_t id);
    std::size_t streamCount() const { return streams_.size(); }
    asio::any_io_executor executor() { return tls_->get_executor(); }
    // When the last frame of any kind arrived.
    std::chrono::steady_clock::time_point lastReceived() const { return lastReceived_; }

private:
    asio::awaitable<void> readLoop();
    void dispatch(proto::Frame frame);
    void writeNext();
    void takeWriteBatch();

    std::unique_ptr<TlsStream> tls_;
    ControlHandler onControl_;
    CloseHandler onClosed_;
    std::unordered_map<uint32_t, std::shared_ptr<MuxStream>> streams_;
    std::deque<proto::Bytes> writeQueue_;
    proto::Bytes writeBatch_;
    proto::FrameReader reader_;
    std::chrono::steady_clock::time_point lastReceived_ = std::chrono::steady_clock::now();
    bool writing_ = false;
    bool closeWhenFlushed_ = false;
    bool open_ = true;
};

} // namespace xproxy
