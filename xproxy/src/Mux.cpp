#include "Mux.h"

namespace xproxy {

using namespace proto;

namespace {

// A full Data frame fills exactly one TLS record, so joined frames never leave a sliver of a
// record behind.
constexpr std::size_t kMaxDataPayload = 16 * 1024 - kHeaderSize;
// Returning written bytes in batches saves a frame per chunk; a quarter of the window keeps
// the sender well clear of stalling.
constexpr std::size_t kAcknowledgeBatch = kInitialWindow / 4;
// Frames queued together leave in one TLS write, filling whole records.
constexpr std::size_t kWriteBatch = 64 * 1024;
// Bounds one gather write to the local socket (the system allows some more).
constexpr std::size_t kMaxGather = 64;

// Where stream reads land before their exact-size frame is cut: one per io thread, so a
// thousand idle streams own no read buffer.
uint8_t* readScratch() {
    thread_local std::array<uint8_t, kMaxDataPayload> scratch;
    return scratch.data();
}

} // namespace

asio::awaitable<Frame> readFrame(TlsStream& tls) {
    std::array<uint8_t, kHeaderSize> head{};
    co_await asio::async_read(tls, asio::buffer(head), asio::use_awaitable);
    const auto header = decodeHeader(head.data());
    if (!header)
        throw std::system_error(asio::error::invalid_argument, "bad frame header");
    Frame frame{*header, Bytes(header->length)};
    co_await asio::async_read(tls, asio::buffer(frame.payload), asio::use_awaitable);
    co_return frame;
}

asio::awaitable<void> writeFrame(TlsStream& tls, const Bytes& frame) {
    co_await asio::async_write(tls, asio::buffer(frame), asio::use_awaitable);
}

Signal::Signal(const asio::any_io_executor& ex)
    : timer_(ex, asio::steady_timer::time_point::max()) {}

asio::awaitable<void> Signal::wait() {
    std::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    timer_.expires_at(asio::steady_timer::time_point::max());
}

void Signal::notify() {
    timer_.cancel();
}

MuxStream::MuxStream(std::weak_ptr<Mux> mux, uint32_t id, const asio::any_io_executor& ex)
    : mux_(std::move(mux)), id_(id), socket_(ex), windowOpened_(ex), dataQueued_(ex) {}

void MuxStream::attach(asio::ip::tcp::socket socket) {
    if (closed_)
        return;
    socket_ = std::move(socket);
    // Reads happen only once the socket is readable, so they must never block.
    std::error_code ignored;
    socket_.non_blocking(true, ignored);
    asio::co_spawn(socket_.get_executor(), pumpToPeer(), asio::detached);
    asio::co_spawn(socket_.get_executor(), pumpToSocket(), asio::detached);
}

void MuxStream::deliver(Bytes data) {
    queuedBytes_ += data.size();
    // A peer that ignores our window is broken; dropping the stream bounds memory.
    if (queuedBytes_ > kInitialWindow)
        return finish(true);
    toSocket_.push_back(std::move(data));
    dataQueued_.notify();
}

void MuxStream::grant(uint32_t bytes) {
    sendWindow_ += bytes;
    windowOpened_.notify();
}

void MuxStream::remoteClosed() {
    remoteClosed_ = true;
    dataQueued_.notify();
    if (!socket_.is_open())
        finish(false);
}

void MuxStream::finish(bool notifyPeer) {
    if (closed_)
        return;
    closed_ = true;
    std::error_code ignored;
    socket_.close(ignored);
    windowOpened_.notify();
    dataQueued_.notify();
    if (auto mux = mux_.lock()) {
        if (notifyPeer)
            mux->send(FrameType::Close, id_);
        mux->removeStream(id_);
    }
}

asio::awaitable<void> MuxStream::pumpToPeer() {
    auto self = shared_from_this();
    while (!closed_) {
        // Waiting for a full frame's worth keeps frames from shrinking to whatever sliver of
        // window the last grant returned; the peer always grants back what it was sent.
        if (sendWindow_ < static_cast<int64_t>(kMaxDataPayload)) {
            co_await windowOpened_.wait();
            continue;
        }
        std::error_code ec;
        auto frame = readDataFrame(ec);
        if (ec == asio::error::would_block) {
            // Waiting without a buffer: the read follows once there is something to read.
            co_await socket_.async_wait(asio::ip::tcp::socket::wait_read,
                                        asio::redirect_error(asio::use_awaitable, ec));
            if (closed_)
                co_return;
            if (ec)
                co_return finish(true);
            continue;
        }
        if (ec)
            co_return finish(true);
        sendWindow_ -= static_cast<int64_t>(frame.size() - kHeaderSize);
        if (auto mux = mux_.lock())
            mux->sendFrame(std::move(frame));
    }
}

Bytes MuxStream::readDataFrame(std::error_code& ec) {
    const auto limit =
        std::min<std::size_t>(kMaxDataPayload, static_cast<std::size_t>(sendWindow_));
    auto* scratch = readScratch();
    const auto n = socket_.read_some(asio::buffer(scratch, limit), ec);
    if (ec)
        return {};
    Bytes frame(kHeaderSize + n);
    writeHeader(frame.data(), FrameType::Data, id_, static_cast<uint16_t>(n));
    std::copy_n(scratch, n, frame.begin() + kHeaderSize);
    return frame;
}

asio::awaitable<void> MuxStream::pumpToSocket() {
    auto self = shared_from_this();
    std::vector<asio::const_buffer> gather;
    while (!closed_) {
        if (toSocket_.empty()) {
            if (remoteClosed_)
                co_return finish(false);
            co_await dataQueued_.wait();
            continue;
        }
        // Everything queued goes out in one write. Deque elements stay put while more are
        // queued during the write, so the buffers remain valid.
        const auto count = std::min(toSocket_.size(), kMaxGather);
        gather.clear();
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            gather.push_back(asio::buffer(toSocket_[i]));
            bytes += toSocket_[i].size();
        }
        std::error_code ec;
        co_await asio::async_write(socket_, gather, asio::redirect_error(asio::use_awaitable, ec));
        if (closed_)
            co_return;
        if (ec)
            co_return finish(true);
        toSocket_.erase(toSocket_.begin(), toSocket_.begin() + static_cast<std::ptrdiff_t>(count));
        queuedBytes_ -= bytes;
        acknowledge(bytes);
    }
}

void MuxStream::acknowledge(std::size_t bytes) {
    unacknowledged_ += bytes;
    if (unacknowledged_ < kAcknowledgeBatch)
        return;
    Bytes grant;
    appendU32(grant, static_cast<uint32_t>(unacknowledged_));
    unacknowledged_ = 0;
    if (auto mux = mux_.lock())
        mux->send(FrameType::Window, id_, grant);
}

Mux::Mux(std::unique_ptr<TlsStream> tls, ControlHandler onControl, CloseHandler onClosed)
    : tls_(std::move(tls)), onControl_(std::move(onControl)), onClosed_(std::move(onClosed)) {}

void Mux::start() {
    asio::co_spawn(executor(), readLoop(), asio::detached);
}

void Mux::send(FrameType type, uint32_t streamId, std::span<const uint8_t> payload) {
    sendFrame(encodeFrame(type, streamId, payload));
}

void Mux::sendFrame(Bytes frame) {
    if (!open_)
        return;
    writeQueue_.push_back(std::move(frame));
    writeNext();
}

void Mux::closeAfterFlush() {
    closeWhenFlushed_ = true;
    if (!writing_)
        close();
}

void Mux::writeNext() {
    if (writing_ || writeQueue_.empty())
        return;
    writing_ = true;
    takeWriteBatch();
    asio::async_write(*tls_, asio::buffer(writeBatch_),
                      [self = shared_from_this()](std::error_code ec, std::size_t) {
                          self->writing_ = false;
                          if (!self->open_)
                              return;
                          if (ec)
                              return self->close(ec);
                          if (self->writeQueue_.empty() && self->closeWhenFlushed_)
                              return self->close();
                          self->writeNext();
                      });
}

// A lone frame is written as it is; several are joined, since each TLS write of a separate
// buffer ends its own record and its own send.
void Mux::takeWriteBatch() {
    writeBatch_ = std::move(writeQueue_.front());
    writeQueue_.pop_front();
    while (!writeQueue_.empty() && writeBatch_.size() < kWriteBatch) {
        const auto& frame = writeQueue_.front();
        writeBatch_.insert(writeBatch_.end(), frame.begin(), frame.end());
        writeQueue_.pop_front();
    }
}

void Mux::close(std::error_code reason) {
    if (!open_)
        return;
    open_ = false;
    auto streams = std::move(streams_);
    for (auto& [id, stream] : streams)
        stream->finish(false);
    std::error_code ignored;
    tls_->lowest_layer().close(ignored);
    if (onClosed_)
        onClosed_(reason);
}

std::shared_ptr<MuxStream> Mux::addStream(uint32_t id) {
    auto stream = std::make_shared<MuxStream>(weak_from_this(), id, executor());
    streams_[id] = stream;
    return stream;
}

void Mux::removeStream(uint32_t id) {
    streams_.erase(id);
}

asio::awaitable<void> Mux::readLoop() {
    auto self = shared_from_this();
    try {
        while (open_) {
            const auto space = reader_.space();
            reader_.commit(co_await tls_->async_read_some(asio::buffer(space.data(), space.size()),
                                                          asio::use_awaitable));
            lastReceived_ = std::chrono::steady_clock::now();
            while (auto frame = reader_.next()) {
                if (!open_)
                    co_return;
                dispatch(std::move(*frame));
            }
        }
    } catch (const std::system_error& e) {
        close(e.code());
    }
}

void Mux::dispatch(Frame frame) {
    const auto it = streams_.find(frame.header.streamId);
    const auto stream = it == streams_.end() ? nullptr : it->second;
    switch (frame.header.type) {
    case FrameType::Data:
        if (stream)
            stream->deliver(std::move(frame.payload));
        break;
    case FrameType::Window:
        if (stream && frame.payload.size() == 4)
            stream->grant(readU32(frame.payload.data()));
        break;
    case FrameType::Close:
    case FrameType::Refused:
        if (stream)
            stream->remoteClosed();
        if (frame.header.type == FrameType::Refused)
            onControl_(frame);
        break;
    default:
        onControl_(frame);
    }
}

} // namespace xproxy
