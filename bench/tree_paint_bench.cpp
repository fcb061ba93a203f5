// Painting a list the size the connections list reaches, scrolled to the middle:
// the cost follows the rows on screen, not the rows in the list. Each run paints
// the whole viewport (header and rows) through the paint handler, as a repaint
// after a scroll does; the counters say how many rows were painted and how many
// cell texts the owner was asked for per paint. The 100,000-row list is left out at
// the small size.
#include "bench/bench_main.h"
#include "bench/bench_size.h"
#include "smarttree/header.h"
#include "smarttree/painting.h"
#include "smarttree/string_tree.h"

#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

namespace quellix {
namespace {

void BM_TreePaintScrolledToMiddle(benchmark::State& state)
{
    const int rows = int(state.range(0));
    TSmartStringTree tree;
    tree.setAttribute(Qt::WA_DontShowOnScreen);
    tree.resize(640, 480);
    TVTHeader& header = tree.Header();
    header.SetOptions(header.Options() | hoVisible);
    for (const char* caption : {"Application", "Download", "Upload", "Total"}) {
        TVirtualTreeColumn* c = header.Columns().Add();
        c->SetText(QString::fromLatin1(caption));
        c->SetWidth(150);
        if (c->Index() > 0)
            c->SetAlignment(taRightJustify);
    }
    int asks = 0;
    int painted = 0;
    tree.OnGetText = [&asks](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                             QString& text) {
        ++asks;
        text = column == 0 ? QStringLiteral("process-%1.exe").arg(node->Index)
                           : QStringLiteral("%1 KB").arg(quint64(node->Index) * 37 % 100000 + quint64(column));
    };
    tree.OnAfterItemPaint = [&painted](TBaseVirtualTree*, QPainter&, PVirtualNode, const QRect&) { ++painted; };
    tree.SetRootNodeCount(quint32(rows));
    tree.show();
    QCoreApplication::processEvents();
    const int height = int(tree.RootNode()->TotalHeight) - tree.RootNode()->NodeHeight;
    tree.SetOffsetY(-(height / 2));
    QImage image(tree.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    tree.viewport()->render(&image);  // the first paint builds the position cache
    for (auto _ : state) {
        asks = 0;
        painted = 0;
        tree.viewport()->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows_painted"] = painted;
    state.counters["texts_asked"] = asks;
    state.SetItemsProcessed(state.iterations() * painted);
}
// The list lengths; the longest is left out at the small size.
void Lengths(benchmark::internal::Benchmark* b)
{
    b->Arg(1000)->Arg(10000);
    if (!bench::SmallSizes())
        b->Arg(100000);
}
BENCHMARK(BM_TreePaintScrolledToMiddle)->Apply(Lengths)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quellix

int main(int argc, char** argv)
{
    return quellix::bench::RunBenchmarksWith<QApplication>(argc, argv);
}
