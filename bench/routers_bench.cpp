// One poll of each router source against local peers: the SNMP source against
// Debian's snmpd on loopback (v2c and v3 authPriv, in the steady state of a cached
// WAN row: one GetRequest), and the UPnP source against the tests' own gateway on
// loopback (four SOAP exchanges).
#include "bench/bench_main.h"
#include "core/monitoring.h"
#include "core/upnp.h"
#include "support/snmp_agent.h"
#include "support/upnp_gateway.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace quellix;
using quellix::test::TSnmpAgent;
using quellix::test::TUPnPGateway;

namespace {

// Built at the first call and kept until the process exits, so both SNMP benchmarks share one
// agent and a run of the UPnP benchmark alone never starts it.
TSnmpAgent& Agent()
{
    static TSnmpAgent agent;
    return agent;
}

// Expects a configuration whose only open placeholder is %1, the target, which is known only once
// the agent runs.
void PollSnmp(benchmark::State& state, const QString& config)
{
    if (!Agent().Started()) {
        state.SkipWithError("snmpd did not start");
        return;
    }
    TSNMPDevice device;
    device.SetConfig(config.arg(Agent().Target()));
    try {
        device.Poll();  // the walk that finds and caches the row
        for (auto _ : state)
            device.Poll();
    } catch (const std::exception& e) {
        // Reached from the untimed first poll as well as from the loop; an exception that left the
        // benchmark function would end the whole run instead of marking this one as failed.
        state.SkipWithError(e.what());
    }
    benchmark::DoNotOptimize(device.InOctets.load());
}

void BM_SnmpPollV2c(benchmark::State& state)
{
    // The two-argument arg() replaces both markers in one pass, so %1 is put back as itself and
    // stays open for PollSnmp. Chained calls would fill that restored %1 with the community.
    PollSnmp(state, QStringLiteral(R"({"wanifname":"lo","target":"%1","version":2,"community":"%2"})")
                        .arg(QStringLiteral("%1"), QLatin1String(TSnmpAgent::kCommunity)));
}
BENCHMARK(BM_SnmpPollV2c)->Unit(benchmark::kMicrosecond);

void BM_SnmpPollV3AuthPriv(benchmark::State& state)
{
    PollSnmp(state, QStringLiteral(R"({"wanifname":"lo","target":"%1","version":3,"username":"%2","authpass":"%3",)"
                                   R"("privpass":"%4","authpriv":2,"authtype":1,"privtype":2})")
                        .arg(QStringLiteral("%1"), QLatin1String(TSnmpAgent::kUser),
                             QLatin1String(TSnmpAgent::kAuthPass), QLatin1String(TSnmpAgent::kPrivPass)));
}
BENCHMARK(BM_SnmpPollV3AuthPriv)->Unit(benchmark::kMicrosecond);

void BM_UPnPPoll(benchmark::State& state)
{
    TUPnPGateway gateway(QStringLiteral("127.0.0.1"), {QStringLiteral("--quiet")});
    if (!gateway.Started()) {
        state.SkipWithError("the gateway did not start");
        return;
    }
    TUPnPDiscovery::TOptions options;
    options.SendSearches = false;
    TUPnPDiscovery discovery(options);
    // The reply is handed over directly in place of a network search; its LOCATION carries the
    // address of the gateway started above.
    discovery.HandleReply("HTTP/1.1 200 OK\r\nUSN: uuid:root-1::bench\r\nLOCATION: " + gateway.Location().toUtf8() +
                              "\r\n\r\n",
                          QStringLiteral("127.0.0.1"));
    // The explicit return type matters: without it the lambda would return by value, not a
    // reference to this discovery. The device is declared after the discovery and the gateway, so
    // it is destroyed before them.
    TUPnPDevice device([&]() -> TUPnPDiscovery& { return discovery; });
    device.SetConfig(QStringLiteral(R"({"udn":"uuid:wan-1","name":"Test Gateway"})"));
    device.SetKnownHost(QStringLiteral("127.0.0.1"));
    try {
        // Unlike the SNMP case there is no poll ahead of the loop, so whatever the first one does
        // extra is timed too.
        for (auto _ : state)
            device.Poll();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
    benchmark::DoNotOptimize(device.InOctets.load());
}
BENCHMARK(BM_UPnPPoll)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QCoreApplication>(argc, argv);
}
