/*
 * Builds two display strings from the shell state alone. A figure that isn't above zero is left
 * out or replaced by fixed text.
 */
#include "shell/views/devicelinetexts.h"

#include "common/fixedpoint.h"
#include "shell/state/corvanemainshellstate.h"

using namespace Qt::Literals::StringLiterals;

namespace
{
    constexpr double kGiB = 1073741824.0;
}

QString deviceNameText(const CorvaneMainShellState &state)
{
    return state.deviceModel + u" \u2022 "_s + state.socModel;
}

QString deviceFiguresText(const CorvaneMainShellState &state)
{
    // Zero free bytes selects the fixed text, which carries no total.
    const double freeStorageGb = double(state.freeUfsBytes) / kGiB;
    QString text = freeStorageGb > 0
                       ? u"UFS: "_s + formatFixed(freeStorageGb, 0) + u"/"_s
                             + formatFixed(double(state.totalUfsBytes) / kGiB, 0) + u" GB free"_s
                       : u"UFS 4.1"_s;
    const double totalRamGb = double(state.totalRamBytes) / kGiB;
    // The test is on the total, so 0 bytes available out of 8 GiB still shows, as 0.0/8.
    if (totalRamGb > 0)
        text += u"  |  RAM: "_s + formatFixed(double(state.availRamBytes) / kGiB, 1) + u"/"_s
                + formatFixed(totalRamGb, 0) + u" GB free"_s;
    if (state.languageCount >= 1)
        text += u"  |  "_s + QString::number(state.languageCount) + u" Langs"_s;
    return text;
}
