/*
 * Tests the connection functions against real loopback sockets: each test creates a Connection of
 * one kind, connects it to a TestSocket listener or datagram peer, and checks the return value,
 * the code left for get_last_error, the state field and the socket's blocking mode. The fixture's
 * SetUp initialises the module and clears the error code. TearDown closes `c` only while `made` is
 * set and `peer` only while it is non-negative, so a test that closes either itself resets that
 * flag to avoid a second close. Every wait goes through poll with a limit, so a failing test ends
 * instead of hanging.
 */
#include "net/connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/last_error.h"

namespace {

// Limit for every poll and wait loop here; a test that would block fails after five seconds
// instead.
constexpr int kWaitMs = 5000;

// Counts the entries of /proc/self/fd, which include the descriptor opendir itself holds, so only
// the difference between two counts means anything; -1 when the directory can't be opened.
int open_fd_count() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    while (readdir(dir) != nullptr) {
        ++count;
    }
    closedir(dir);
    return count;
}

// True only when poll reports the one descriptor ready; a timeout (0) or an error (-1) both give
// false. A peer that closed also counts as readable, so callers then see recv return 0.
bool wait_readable(int fd, int timeout_ms = kWaitMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

bool is_nonblocking(int fd) { return (fcntl(fd, F_GETFL, 0) & O_NONBLOCK) != 0; }

// Port 0 lets bind pick any free port, which bound_port then reads back.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

uint16_t bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A socket of the given type bound to 127.0.0.1 on a free port; TCP ones listen
// unless told not to (a bound socket that doesn't listen refuses connects).
struct TestSocket {
    int fd = -1;
    uint16_t port = 0;
    TestSocket(int type, bool listening = true) {
        fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        if (type == SOCK_STREAM && listening) {
            // A backlog of 4 is enough because each test accepts or closes its connections before
            // making more.
            listen(fd, 4);
        }
        port = bound_port(fd);
    }
    ~TestSocket() {
        if (fd >= 0) close(fd);
    }
    // The accepted peer of a connection made to this listener, or -1.
    int accept_peer() const {
        // Accepting only after poll sees a pending connection makes a missing connect return -1
        // after kWaitMs rather than block.
        if (!wait_readable(fd)) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
};

// Reads until `want` bytes arrived, the peer closed, or nothing came for kWaitMs.
std::string read_bytes(int fd, size_t want) {
    std::string out;
    char buf[65536];
    // Ends when `want` bytes arrived, nothing came for kWaitMs, or recv returned 0 or less.
    // Example: want 16, one byte then a close: the first recv gives 1 byte, poll then reports the
    // close, recv returns 0 and "\x02" comes back.
    while (out.size() < want && wait_readable(fd)) {
        // Never asks for more than is still wanted, so later bytes stay in the socket.
        ssize_t n = recv(fd, buf, std::min(sizeof(buf), want - out.size()), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection_init();
        set_last_error(0);
    }
    void TearDown() override {
        if (made) connection_close(&c);
        if (peer >= 0) close(peer);
    }
    // Creates `c` of `kind` and connects it to the listener; `peer` is the accepted end.
    void connect_tcp(int kind, const char* host = "127.0.0.1") {
        ASSERT_EQ(connection_create(&c, kind), 1);
        made = true;
        ASSERT_EQ(connection_connect(&c, host, listener.port), 1) << get_last_error();
        EXPECT_EQ(c.state, CONNECTION_CONNECTED);
        peer = listener.accept_peer();
        ASSERT_GE(peer, 0);
    }

    // Built afresh for each test before SetUp runs, so each test gets its own free port.
    TestSocket listener{SOCK_STREAM};
    Connection c{};
    bool made = false;
    int peer = -1;
};

TEST_F(ConnectionTest, CreateRefusesBadKindsWithoutMakingASocket) {
    for (int kind : {0, 4, -1}) {
        SCOPED_TRACE(kind);
        Connection bad{};
        // Taken per kind, so a descriptor leaked by one refused kind shows up in that kind's
        // comparison.
        int before = open_fd_count();
        EXPECT_EQ(connection_create(&bad, kind), 0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_FUNCTION);
        EXPECT_EQ(open_fd_count(), before);
    }
}

TEST_F(ConnectionTest, BlockingModeMatchesKindAcrossConnectAndSend) {
    struct Case {
        int kind;
        bool nonblocking;
    };
    // The datagram kind sends to this peer; the stream kinds connect to the listener.
    TestSocket udp_peer(SOCK_DGRAM);
    for (Case k : {Case{CONNECTION_TCP_NONBLOCKING, true}, Case{CONNECTION_UDP, true},
                   Case{CONNECTION_TCP, false}}) {
        SCOPED_TRACE(k.kind);
        Connection conn{};
        ASSERT_EQ(connection_create(&conn, k.kind), 1);
        EXPECT_EQ(is_nonblocking(conn.socket), k.nonblocking);
        uint16_t port = k.kind == CONNECTION_UDP ? udp_peer.port : listener.port;
        ASSERT_EQ(connection_connect(&conn, "127.0.0.1", port), 1);
        EXPECT_EQ(is_nonblocking(conn.socket), k.nonblocking);
        ASSERT_EQ(connection_send(&conn, "x", 1), 1);
        EXPECT_EQ(is_nonblocking(conn.socket), k.nonblocking);
        if (k.kind != CONNECTION_UDP) {
            // Each stream case leaves a pending connection on the listener; accepting and closing
            // it keeps the backlog from filling over the cases.
            int accepted = listener.accept_peer();
            if (accepted >= 0) close(accepted);
        }
        EXPECT_EQ(connection_close(&conn), 1);
        EXPECT_EQ(conn.state, CONNECTION_IDLE);
    }
}

// Kind 2 only stores the address, which shows how the host was read: a dotted
// host goes through inet_addr (a look-up of "1.2.3.4.5" would fail with 17).
TEST_F(ConnectionTest, DottedHostIsConvertedWithoutLookUp) {
    struct Case {
        const char* host;
        uint32_t address;  // host byte order
    };
    // Each case pairs a host string with the address stored. "10" is read by inet_addr as a single
    // number for the whole address; "1.2.3.4.5" and "" still connect but store INADDR_NONE, and
    // "localhost" is looked up.
    for (Case k : {Case{"10.0.0.5", 0x0a000005u}, Case{"10", 0x0000000au},
                   Case{"1.2.3.4.5", INADDR_NONE}, Case{"", INADDR_NONE},
                   Case{"localhost", INADDR_LOOPBACK}}) {
        SCOPED_TRACE(k.host);
        Connection conn{};
        ASSERT_EQ(connection_create(&conn, CONNECTION_UDP), 1);
        EXPECT_EQ(connection_connect(&conn, k.host, 4000), 1);
        EXPECT_EQ(conn.state, CONNECTION_CONNECTED);
        EXPECT_EQ(conn.address.sin_family, AF_INET);
        EXPECT_EQ(ntohl(conn.address.sin_addr.s_addr), k.address);
        EXPECT_EQ(ntohs(conn.address.sin_port), 4000);
        connection_close(&conn);
    }
}

// Covers the look-up path for a stream connect, which the dotted cases above skip.
TEST_F(ConnectionTest, LocalhostResolvesAndConnects) { connect_tcp(CONNECTION_TCP, "localhost"); }

TEST_F(ConnectionTest, ConnectFailures) {
    TestSocket refusing(SOCK_STREAM, /*listening=*/false);
    struct Case {
        const char* host;
        uint16_t port;
        int code;
    };
    // An unresolvable name, a bound port that doesn't listen and so refuses, and a dotted host out
    // of range; each must fail with its code and leave the state at 0.
    for (Case k : {Case{"nowhere.invalid", listener.port, ERROR_NOT_SAME_DEVICE},
                   Case{"127.0.0.1", refusing.port, ERROR_BAD_FORMAT},
                   Case{"999.0.0.1", listener.port, ERROR_BAD_FORMAT}}) {
        SCOPED_TRACE(k.host);
        Connection conn{};
        ASSERT_EQ(connection_create(&conn, CONNECTION_TCP), 1);
        EXPECT_EQ(connection_connect(&conn, k.host, k.port), 0);
        EXPECT_EQ(get_last_error(), k.code);
        EXPECT_EQ(conn.state, 0);
        connection_close(&conn);
    }
}

TEST_F(ConnectionTest, EveryOperationRefusesABadType) {
    for (int type : {0, 4}) {
        SCOPED_TRACE(type);
        // Its type was never set by connection_create, so each function must refuse it with
        // ERROR_INVALID_HANDLE before touching the socket.
        Connection bad{};
        bad.type = type;
        char buf[4];
        // Cleared before each call, so each expectation sees only that call's code.
        set_last_error(0);
        EXPECT_EQ(connection_close(&bad), 0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_HANDLE);
        set_last_error(0);
        EXPECT_EQ(connection_connect(&bad, "127.0.0.1", listener.port), 0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_HANDLE);
        set_last_error(0);
        EXPECT_EQ(connection_send(&bad, "x", 1), 0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_HANDLE);
        set_last_error(0);
        EXPECT_EQ(connection_send_byte(&bad, 1), 0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_HANDLE);
        set_last_error(0);
        EXPECT_EQ(connection_receive(&bad, buf, sizeof(buf)), 0);
        EXPECT_EQ(get_last_error(), ERROR_INVALID_HANDLE);
    }
}

TEST_F(ConnectionTest, SendByteSendsOnlyTheLowByteAndClearsTheCode) {
    connect_tcp(CONNECTION_TCP);
    // A nonzero code set beforehand shows that a successful send resets it.
    set_last_error(ERROR_INVALID_BLOCK);
    EXPECT_EQ(connection_send_byte(&c, 0x102), 1);
    EXPECT_EQ(get_last_error(), ERROR_SUCCESS);
    // Closing here lets the peer see the end of the stream, so read_bytes returns after the one
    // byte instead of waiting kWaitMs for 16; `made` is cleared so TearDown doesn't close again.
    connection_close(&c);
    made = false;
    EXPECT_EQ(read_bytes(peer, 16), std::string(1, '\x02'));
}

// A large block must arrive whole and in order from one send call.
TEST_F(ConnectionTest, SendDeliversTheWholeBlock) {
    for (int kind : {CONNECTION_TCP, CONNECTION_TCP_NONBLOCKING}) {
        SCOPED_TRACE(kind);
        connect_tcp(kind);
        // One MiB is more than the socket buffers hold, so the send can only finish whole while
        // the reader thread drains the other end. Bytes vary by position, so a dropped or repeated
        // stretch fails the comparison.
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + i / 251);
        std::string received;
        std::thread reader([&] { received = read_bytes(peer, block.size()); });
        set_last_error(ERROR_BAD_FORMAT);
        EXPECT_EQ(connection_send(&c, block.data(), static_cast<int>(block.size())), 1);
        EXPECT_EQ(get_last_error(), ERROR_SUCCESS);
        reader.join();
        EXPECT_TRUE(received == std::string(block.begin(), block.end()));
        // Closed each round because connect_tcp reuses `c` and `peer`.
        connection_close(&c);
        close(peer);
        peer = -1;
    }
    made = false;
}

TEST_F(ConnectionTest, NonBlockingReceiveReportsWouldBlockThenData) {
    connect_tcp(CONNECTION_TCP_NONBLOCKING);
    char buf[8];
    // With nothing sent yet, a non-blocking receive returns -1 with this code and leaves the
    // connection connected.
    EXPECT_EQ(connection_receive(&c, buf, sizeof(buf)), -1);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);
    EXPECT_EQ(c.state, CONNECTION_CONNECTED);

    ASSERT_EQ(send(peer, "abc", 3, 0), 3);
    // Waiting for the bytes first keeps the receive from racing their arrival.
    ASSERT_TRUE(wait_readable(c.socket));
    set_last_error(ERROR_BAD_FORMAT);
    EXPECT_EQ(connection_receive(&c, buf, sizeof(buf)), 3);
    EXPECT_EQ(get_last_error(), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(ConnectionTest, PeerCloseEndsABlockingReceive) {
    connect_tcp(CONNECTION_TCP);
    close(peer);
    peer = -1;
    char buf[8];
    // A return of 0 means the peer closed, and the connection falls back to idle.
    EXPECT_EQ(connection_receive(&c, buf, sizeof(buf)), 0);  // FIN already queued: no wait
    EXPECT_EQ(get_last_error(), ERROR_INVALID_ACCESS);
    EXPECT_EQ(c.state, CONNECTION_IDLE);
}

TEST_F(ConnectionTest, SendToAResetPeerFailsInsteadOfRaisingSigpipe) {
    connect_tcp(CONNECTION_TCP);
    // Linger on with zero time makes close send a reset instead of a normal close.
    linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(peer);
    peer = -1;
    int result = 1;
    // The reset arrives asynchronously, so sends made before it succeed; up to 100 tries 10 ms
    // apart gives it a second.
    for (int attempt = 0; attempt < 100 && result == 1; ++attempt) {
        result = connection_send(&c, "data", 4);
        if (result == 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(get_last_error(), ERROR_INVALID_BLOCK);
    // The first failure reports the reset; later sends hit EPIPE, the SIGPIPE case.
    set_last_error(0);
    EXPECT_EQ(connection_send(&c, "data", 4), 0);
    EXPECT_EQ(get_last_error(), ERROR_INVALID_BLOCK);
}

TEST_F(ConnectionTest, DatagramsGoToTheStoredAddressAndRecordTheSender) {
    TestSocket udp_peer(SOCK_DGRAM);
    ASSERT_EQ(connection_create(&c, CONNECTION_UDP), 1);
    made = true;
    ASSERT_EQ(connection_connect(&c, "127.0.0.1", udp_peer.port), 1);
    ASSERT_EQ(connection_send(&c, "ping", 4), 1);

    char buf[16];
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    ASSERT_TRUE(wait_readable(udp_peer.fd));
    ASSERT_EQ(recvfrom(udp_peer.fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from),
                       &from_len),
              4);
    EXPECT_EQ(std::string(buf, 4), "ping");

    EXPECT_EQ(connection_receive(&c, buf, sizeof(buf)), -1);
    EXPECT_EQ(get_last_error(), ERROR_CURRENT_DIRECTORY);

    // Replies to the source address recvfrom gave, which is `c`'s own socket.
    ASSERT_EQ(sendto(udp_peer.fd, "pong!", 5, 0, reinterpret_cast<sockaddr*>(&from), from_len), 5);
    // Zeroed so the checks below prove that receive fills the address from the sender.
    std::memset(&c.address, 0, sizeof(c.address));
    ASSERT_TRUE(wait_readable(c.socket));
    EXPECT_EQ(connection_receive(&c, buf, sizeof(buf)), 5);
    EXPECT_EQ(get_last_error(), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buf, 5), "pong!");
    EXPECT_EQ(c.address.sin_family, AF_INET);
    EXPECT_EQ(ntohl(c.address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(c.address.sin_port), udp_peer.port);
}

// The shutdown path ends session threads by interrupting their connection
// while they wait in a receive; the owner closes it afterwards.
TEST_F(ConnectionTest, InterruptFromAnotherThreadEndsABlockingReceive) {
    connect_tcp(CONNECTION_TCP);
    std::atomic<bool> done{false};
    int result = -2;
    int code = -1;
    std::thread owner([&] {
        char buf[8];
        result = connection_receive(&c, buf, sizeof(buf));
        code = get_last_error();
        done = true;
    });
    // Gives the owner thread time to be waiting inside the receive before the interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(connection_interrupt(&c), 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ended_by_close = done;
    if (!ended_by_close) {  // unblock it another way so the test can't hang
        close(peer);
        peer = -1;
    }
    owner.join();
    ASSERT_TRUE(ended_by_close);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(code, ERROR_INVALID_ACCESS);  // as if the peer had closed
    // Closing after an interrupt still succeeds; `made` is cleared since the close is done here.
    EXPECT_EQ(connection_close(&c), 1);
    made = false;
}

}  // namespace
