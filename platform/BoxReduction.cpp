// BoxReduction.cpp: the row of sums behind TBoxReduction (BoxReduction.h).
#include "platform/BoxReduction.h"

#include <algorithm>

namespace monoka {

TBoxReduction::TBoxReduction(int Width, int Height, int Side) : FWidth(std::max(1, Width)), FHeight(std::max(1, Height))
{
    const double Scale = std::min(1.0, double(std::max(1, Side)) / double(std::max(FWidth, FHeight)));
    FReducedWidth = std::max(1, int(FWidth * Scale + 0.5));
    FReducedHeight = std::max(1, int(FHeight * Scale + 0.5));
    FColumn.resize(std::size_t(FWidth));
    for (int X = 0; X < FWidth; ++X) FColumn[std::size_t(X)] = int(std::int64_t(X) * FReducedWidth / FWidth);
    FSums.assign(std::size_t(FReducedWidth) * 3, 0);
    FCounts.assign(std::size_t(FReducedWidth), 0);
    FOut.assign(std::size_t(FReducedWidth) * std::size_t(FReducedHeight) * 3, 128);
}

void TBoxReduction::AddRow(int Y, const std::uint8_t* Bgr)
{
    const int Target = int(std::int64_t(Y) * FReducedHeight / FHeight);
    if (Target != FRow) {
        Flush();
        FRow = Target;
    }
    for (int X = 0; X < FWidth; ++X, Bgr += 3) {
        const std::size_t T = std::size_t(FColumn[std::size_t(X)]);
        FSums[3 * T] += Bgr[0];
        FSums[3 * T + 1] += Bgr[1];
        FSums[3 * T + 2] += Bgr[2];
        ++FCounts[T];
    }
}

void TBoxReduction::Flush()
{
    std::uint8_t* Target = FOut.data() + std::size_t(FRow) * std::size_t(FReducedWidth) * 3;
    for (std::size_t X = 0; X < FCounts.size(); ++X) {
        const std::uint32_t Count = FCounts[X];
        if (Count == 0) continue;
        for (std::size_t C = 0; C < 3; ++C) Target[3 * X + C] = std::uint8_t((FSums[3 * X + C] + Count / 2) / Count);
    }
    std::fill(FSums.begin(), FSums.end(), 0u);
    std::fill(FCounts.begin(), FCounts.end(), 0u);
}

std::vector<std::uint8_t> TBoxReduction::Take()
{
    Flush();
    return std::move(FOut);
}

}  // namespace monoka
