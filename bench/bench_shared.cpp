// K players on one u3d-server, sharing its world (docs/shared-bench.md):
// for K players and N crates, how long a pushed crate takes to reach the
// last player, what each player receives a second at rest and with crates
// moving, and the server's tick as its status lines give it. The players
// are protocol-level clients (shared_players.h) in a world made for the run
// (shared_world.h). Not a Google Benchmark: one configuration is one run of
// some seconds.
//
//   bench_shared [--players 1,10,100] [--crates 20,1000] [--seconds 20] [--rest 3]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/process.h"
#include "e2e/server_port.h"
#include "shared_players.h"
#include "shared_world.h"

namespace {

namespace fs = std::filesystem;
using Clock = SharedClock;

struct Options {
    std::vector<int> players{1, 10, 100}, crates{20, 1000};
    double seconds = 20, rest = 3;
};

struct Result {
    int players = 0, crates = 0;
    std::string problem;  // empty when the run went through
    double world_s = 0;   // from the server's start until a player is sent every crate
    double login_s = 0, join_s = 0;  // then: all logged in; all sent every crate
    double join_bytes = 0;           // a player's, until nothing more came
    bool quiet = false;              // nothing came for a second before the rest
    double rest_bps = 0, moving_bps = 0;  // a player's
    int pushes = 0, measured = 0, missed = 0, dropped = 0;
    double median_ms = NAN, p99_ms = NAN, max_ms = NAN;
    double rest_tick_ms = NAN, tick_ms = NAN, longest_ms = NAN;
    double server_cpu = 0, bench_cpu = 0;  // shares of one core while pushing
    // Every crate pushed at once, then a second while they all move: a
    // player's bytes a second and the tick.
    double all_moving_bps = NAN, all_moving_tick_ms = NAN;
};

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The value at or below which the fraction p of the values lie.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    size_t rank = (size_t)std::ceil(p * (double)values.size());
    return values[std::min(values.size() - 1, rank ? rank - 1 : 0)];
}

// The status lines of the server's log from line `from` on: "status: P
// players, E entities, tick T ms (longest M ms), ...", one a second.
struct Status {
    double tick_ms, longest_ms;
};

std::vector<Status> status_lines(const std::vector<std::string>& lines, size_t from) {
    std::vector<Status> found;
    for (size_t i = from; i < lines.size(); ++i) {
        size_t at = lines[i].find("status: ");
        Status s;
        int players, entities;
        if (at != std::string::npos &&
            sscanf(lines[i].c_str() + at, "status: %d players, %d entities, tick %lf ms (longest %lf ms)", &players,
                   &entities, &s.tick_ms, &s.longest_ms) == 4)
            found.push_back(s);
    }
    return found;
}

// CPU seconds of a process (user and system), from /proc.
double process_cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));  // from the third field
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += atof(field.c_str());  // utime, stime
    return ticks / (double)sysconf(_SC_CLK_TCK);
}

double own_cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

std::string cpu_model() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

// Bytes a player received a second since `before`, on average.
double bytes_per_player(SharedPlayers* players, const std::vector<uint64_t>& before, double seconds) {
    std::vector<uint64_t> now = shared_players_bytes(players);
    double sum = 0;
    for (size_t i = 0; i < now.size(); ++i) sum += (double)(now[i] - before[i]);
    return sum / seconds / (double)now.size();
}

uint64_t total_bytes(SharedPlayers* players) {
    uint64_t total = 0;
    for (uint64_t bytes : shared_players_bytes(players)) total += bytes;
    return total;
}

// What the server's log says of a user but its pushes, for a failure's
// report.
void print_lines_of(Process* server, const std::string& user) {
    for (const std::string& line : server->lines())
        if (line.find(user) != std::string::npos && line.find("pushes crate") == std::string::npos)
            fprintf(stderr, "    %s\n", line.c_str());
}

// Every player logs in and is read from then on, until each has been sent
// every crate's state; then until nothing more comes for a second (each
// state is sent once more after the crate has kept still, and the avatars
// the server makes for the players are placed), 30 s at most.
bool join(SharedPlayers* players, int port, Result* result) {
    auto joining = Clock::now();
    for (auto& player : players->players)
        if (!shared_player_join(players, player.get(), port)) {
            result->problem = "player " + std::to_string(player->index + 1) + "'s login failed";
            return false;
        }
    result->login_s = seconds_since(joining);
    while (!shared_players_placed(players) && seconds_since(joining) < 120)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    result->join_s = seconds_since(joining);
    if (!shared_players_placed(players)) {
        result->problem = "not every player was sent every crate";
        return false;
    }
    auto waiting = Clock::now();
    uint64_t last = total_bytes(players);
    while (!result->quiet && seconds_since(waiting) < 30) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        uint64_t now = total_bytes(players);
        result->quiet = now == last;
        last = now;
    }
    result->join_bytes = (double)last / (double)players->players.size();
    return true;
}

// Pushes for options.seconds, then waits up to 2 s for the last pushes to
// arrive everywhere.
bool push_crates(SharedPlayers* players, Process* server, int port, const Options& options, double half,
                 Result* result) {
    int pusher = server_output_session(port, "pusher");
    if (pusher < 0) {
        result->problem = "the pusher's login failed";
        print_lines_of(server, "pusher");
        return false;
    }
    std::mt19937 random(12345u + (unsigned)result->players * 7u + (unsigned)result->crates);
    std::uniform_real_distribution<double> pause(100, 200);
    std::vector<Clock::time_point> last_push((size_t)result->crates, Clock::time_point{});
    const size_t log_from = server->lines().size();
    const std::vector<uint64_t> before = shared_players_bytes(players);
    const double server_cpu = process_cpu_seconds(server->pid()), bench_cpu = own_cpu_seconds();
    const auto pushing = Clock::now();
    while (seconds_since(pushing) < options.seconds) {
        SharedAim aim = shared_choose_push(players, last_push, half, &random);
        if (aim.crate >= 0) {
            last_push[(size_t)aim.crate] = Clock::now();
            // 0.8 units a tick.
            if (!shared_push(players, pusher, SHARED_FIRST_CRATE + aim.crate, (float)(0.8 * cos(aim.angle)),
                             (float)(0.8 * sin(aim.angle)), aim.measured)) {
                result->problem = "the pusher's session ended";
                print_lines_of(server, "pusher");
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(pause(random)));
    }
    const double pushed_for = seconds_since(pushing);
    result->moving_bps = bytes_per_player(players, before, pushed_for);
    result->server_cpu = (process_cpu_seconds(server->pid()) - server_cpu) / pushed_for;
    result->bench_cpu = (own_cpu_seconds() - bench_cpu) / pushed_for;
    std::vector<Status> status = status_lines(server->lines(), log_from);
    std::vector<double> ticks;
    for (const Status& s : status) {
        ticks.push_back(s.tick_ms);
        result->longest_ms = std::isnan(result->longest_ms) ? s.longest_ms : std::max(result->longest_ms, s.longest_ms);
    }
    result->tick_ms = percentile(ticks, 0.5);

    auto waiting = Clock::now();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(players->lock);
            if (players->open.empty()) break;
        }
        if (seconds_since(waiting) > 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(pusher);
    std::vector<double> delays;
    std::lock_guard<std::mutex> hold(players->lock);
    result->pushes = (int)players->pushes.size();
    for (const SharedPush& push : players->pushes) {
        if (!push.measured) continue;
        ++result->measured;
        if (push.delay_ms >= 0)
            delays.push_back(push.delay_ms);
        else
            ++result->missed;
    }
    result->median_ms = percentile(delays, 0.5);
    result->p99_ms = percentile(delays, 0.99);
    result->max_ms = percentile(delays, 1.0);
    return result->problem.empty();
}

// Every crate at once, each in a direction of its own: then, a third of a
// second on (all under way), a player's bytes a second and the server's tick
// for one second, while every crate moves.
bool move_every_crate(SharedPlayers* players, Process* server, int port, Result* result) {
    int pusher = server_output_session(port, "mover");
    if (pusher < 0) {
        result->problem = "the mover's login failed";
        print_lines_of(server, "mover");
        return false;
    }
    std::mt19937 random(54321u + (unsigned)result->players);
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    for (int crate = 0; crate < result->crates; ++crate) {
        double a = angle(random);
        if (!shared_push(players, pusher, SHARED_FIRST_CRATE + crate, (float)(0.8 * cos(a)), (float)(0.8 * sin(a)),
                         false)) {
            result->problem = "the mover's session ended";
            close(pusher);
            return false;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(330));
    const size_t log_from = server->lines().size();
    const std::vector<uint64_t> before = shared_players_bytes(players);
    const auto moving = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    result->all_moving_bps = bytes_per_player(players, before, seconds_since(moving));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the second's status line
    std::vector<double> ticks;
    for (const Status& status : status_lines(server->lines(), log_from)) ticks.push_back(status.tick_ms);
    result->all_moving_tick_ms = percentile(ticks, 0.5);
    close(pusher);
    return true;
}

Result run_configuration(const Options& options, const std::string& world, double half, int count, int crates) {
    Result result;
    result.players = count;
    result.crates = crates;
    const int connections = count + 16;
    Process server("u3d-server", {"--port", "0", "--status-seconds", "1", "--queue-limit",
                                  std::to_string(256 << 20), "--connections", std::to_string(connections),
                                  "--per-address", std::to_string(connections), world});
    int port = server_port(&server);
    if (!port) {
        result.problem = "the server did not start";
        return result;
    }
    // The server's world builds the crates as it starts (their modules'
    // runs); the players join after.
    result.world_s = shared_wait_for_world(port, crates, 120);
    SharedPlayers players;
    shared_players_start(&players, count, crates);
    if (result.world_s < 0) {
        result.problem = "the server's world never had every crate placed";
    } else if (join(&players, port, &result)) {
        size_t log_from = server.lines().size();
        std::vector<uint64_t> before = shared_players_bytes(&players);
        auto resting = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(options.rest));
        result.rest_bps = bytes_per_player(&players, before, seconds_since(resting));
        std::vector<double> ticks;
        for (const Status& s : status_lines(server.lines(), log_from)) ticks.push_back(s.tick_ms);
        result.rest_tick_ms = percentile(ticks, 0.5);
        if (push_crates(&players, &server, port, options, half, &result))
            move_every_crate(&players, &server, port, &result);
    }
    shared_players_stop(&players);
    server.signal(SIGTERM);
    if (int code = server.wait_exit(10); code != 0) {
        fprintf(stderr, "  u3d-server ended with %d; its last lines:\n", code);
        std::vector<std::string> lines = server.lines();
        for (size_t i = lines.size() > 8 ? lines.size() - 8 : 0; i < lines.size(); ++i)
            fprintf(stderr, "    %s\n", lines[i].c_str());
    }
    // Figures from a stream the watcher could not follow would be wrong:
    // every player must have framed all the start-up stream's crates and
    // never lost its place.
    for (auto& player : players.players) {
        result.dropped += player->gone.load();
        if (player->watch.broken || player->watch.dropped ||
            (result.problem.empty() && player->crates_created != crates))
            result.problem = "a player's stream could not be framed";
    }
    return result;
}

bool parse_list(const char* text, std::vector<int>* out) {
    out->clear();
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        int value = atoi(item.c_str());
        if (value < 1) return false;
        out->push_back(value);
    }
    return !out->empty();
}

bool parse_options(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) return false;
        bool ok = option == "--players"   ? parse_list(value, &options->players)
                  : option == "--crates"  ? parse_list(value, &options->crates)
                  : option == "--seconds" ? (options->seconds = atof(value)) > 0
                  : option == "--rest"    ? (options->rest = atof(value)) > 0
                                          : false;
        if (!ok) return false;
    }
    return true;
}

void report(const Options& options, const std::vector<Result>& results) {
    printf("CPU: %s, %u hardware threads\n", cpu_model().c_str(), std::thread::hardware_concurrency());
    printf("each configuration: %g s at rest, then %g s of pushes (one every 100-200 ms, 0.8 units a tick), then "
           "every crate pushed at once\n\n",
           options.rest, options.seconds);
    printf("| players | crates | world built s | logins s | all sent every crate s | bytes a player to join |\n");
    printf("|---|---|---|---|---|---|\n");
    for (const Result& r : results)
        if (r.problem.empty())
            printf("| %d | %d | %.1f | %.2f | %.2f | %.0f |\n", r.players, r.crates, r.world_s, r.login_s, r.join_s,
                   r.join_bytes);
    printf("\n| players | crates | B/s a player at rest | B/s a player, pushing | pushes: all, measured, missed "
           "| push to last player: median ms | p99 ms | max ms | tick at rest ms | tick pushing ms | longest ms "
           "| server CPU | bench CPU |\n");
    printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::string notes;
    for (const Result& r : results) {
        if (!r.problem.empty()) {
            printf("| %d | %d | failed: %s |\n", r.players, r.crates, r.problem.c_str());
            continue;
        }
        printf("| %d | %d | %.0f | %.0f | %d, %d, %d | %.0f | %.0f | %.0f | %.2f | %.2f | %.1f | %.0f%% | %.0f%% |\n",
               r.players, r.crates, r.rest_bps, r.moving_bps, r.pushes, r.measured, r.missed, r.median_ms, r.p99_ms,
               r.max_ms, r.rest_tick_ms, r.tick_ms, r.longest_ms, 100 * r.server_cpu, 100 * r.bench_cpu);
        char note[160];
        if (!r.quiet) {
            snprintf(note, sizeof note, "%d players, %d crates: still receiving after 30 s when the rest began\n",
                     r.players, r.crates);
            notes += note;
        }
        if (r.dropped) {
            snprintf(note, sizeof note, "%d players, %d crates: the server ended %d players' sessions\n", r.players,
                     r.crates, r.dropped);
            notes += note;
        }
    }
    printf("\n| players | crates | B/s a player, every crate moving | tick ms |\n|---|---|---|---|\n");
    for (const Result& r : results)
        if (r.problem.empty())
            printf("| %d | %d | %.0f | %.2f |\n", r.players, r.crates, r.all_moving_bps, r.all_moving_tick_ms);
    if (!notes.empty()) printf("\n%s", notes.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse_options(argc, argv, &options)) {
        fprintf(stderr, "usage: bench_shared [--players 1,10,100] [--crates 20,1000] [--seconds 20] [--rest 3]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/u3d_bench_shared_XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string root = pattern;
    std::vector<Result> results;
    for (int crates : options.crates) {
        const std::string world = root + "/world" + std::to_string(crates) + "/";
        SharedLayout layout = shared_layout(crates);
        if (!shared_world_make(world, std::string(U3D_BIN_DIR) + "/../demo/world", layout)) {
            fprintf(stderr, "bench_shared: the demo's world is not built (target demo)\n");
            fs::remove_all(root);
            return 1;
        }
        for (int players : options.players) {
            fprintf(stderr, "%d players, %d crates (a room of %g by %g) ...\n", players, crates, 2 * layout.half,
                    2 * layout.half);
            results.push_back(run_configuration(options, world, layout.half, players, crates));
            if (!results.back().problem.empty()) fprintf(stderr, "  failed: %s\n", results.back().problem.c_str());
        }
    }
    fs::remove_all(root);
    report(options, results);
    for (const Result& r : results)
        if (!r.problem.empty()) return 1;
    return 0;
}
