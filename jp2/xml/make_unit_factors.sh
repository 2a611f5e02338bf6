#!/usr/bin/env bash
# Prints the rows of hc_epsgUnitFactors.cpp from PROJ's EPSG database
# (package proj-data, libproj-dev to build this): every EPSG length, angle
# and scale unit (rates and times left out), deprecated ones included, with
# its name and factor. Sexagesimal units get no factor (PROJ gives two of
# them the degree's); the row whose value the component fixes itself (9003,
# 1200/3937) is edited by hand after.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat > "$tmp/f.cpp" <<'CPP'
#include <proj.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
int main()
{
    int count = 0;
    PROJ_UNIT_INFO** units = proj_get_units_from_database(nullptr, "EPSG", nullptr, 1, &count);
    if (!units) {
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        const PROJ_UNIT_INFO& unit = *units[i];
        const char* kind = std::strcmp(unit.category, "linear") == 0    ? "HC_EPSG_UNIT_LENGTH"
                           : std::strcmp(unit.category, "angular") == 0 ? "HC_EPSG_UNIT_ANGLE"
                           : std::strcmp(unit.category, "scale") == 0   ? "HC_EPSG_UNIT_SCALE"
                                                                         : nullptr;
        if (!kind) {
            continue;
        }
        const int code = std::atoi(unit.code);
        const bool sexagesimal = code == 9107 || code == 9108 || code == 9110 || code == 9111 ||
                                 (code >= 9115 && code <= 9121);
        double factor = 0;
        if (!sexagesimal && !proj_uom_get_info_from_database(nullptr, "EPSG", unit.code, nullptr, &factor, nullptr)) {
            return 1;
        }
        std::printf("    {%d, %s, %.17g, \"%s\"},\n", code, kind, factor, unit.name);
    }
    proj_unit_list_destroy(units);
}
CPP
g++ -std=c++17 -o "$tmp/f" "$tmp/f.cpp" -lproj
"$tmp/f"
