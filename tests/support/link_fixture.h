// The fixture of the tests that count the bytes of one link between two network
// namespaces: skipped where namespaces cannot be made; otherwise a quiet link of its
// own (every byte on it is the test's, TUdpLink) and the kernel's counters of its
// veth read before any byte moved. Programs a test starts in the link's namespaces
// must end before the fixture does (a namespace lives on while a process is in it).
#pragma once

#include "support/netns.h"

#include <gtest/gtest.h>
#include <memory>

namespace quellix::test {

class UdpLinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        QX_SKIP_WITHOUT_NETNS();
        ASSERT_NO_FATAL_FAILURE(NewLink());
    }

    // A new lab and link in place of the last (for each case of a table), with the
    // counters read anew.
    void NewLink()
    {
        link.reset();
        lab = std::make_unique<TNetnsLab>();
        link = std::make_unique<TUdpLink>(*lab, QStringLiteral("10.79.7"), 9301, 9302);
        ASSERT_TRUE(link->Ok()) << lab->Error().toStdString();
        before = Counters();
        ASSERT_TRUE(before.Ok);
    }
    // The veth's counters now, as the kernel in the link's first namespace keeps them.
    TKernelCounters Counters() const { return KernelCounters(link->Link.A, link->Veth()); }
    // Some datagrams each way.
    void Traffic(int count)
    {
        link->SendAToB(count, 1000);
        link->SendBToA(count, 700);
    }

    std::unique_ptr<TNetnsLab> lab;
    std::unique_ptr<TUdpLink> link;  // gone before its lab
    TKernelCounters before;
};

}  // namespace quellix::test
