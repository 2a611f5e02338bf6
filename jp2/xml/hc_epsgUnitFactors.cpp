// Unit conversion factors by EPSG code: metres, radians or 1 per unit.
// Rows from PROJ's EPSG database (make_unit_factors.sh), except 9003, which
// is the dataset's 1200/3937 rounded once (PROJ's value is one unit in the
// last place away). hc_epsgDictionary_test.cpp checks them against PROJ.
#include "hc_epsgDictionary.h"

namespace Halcyra {

const HCEPSGUnitFactor kEPSGUnitFactors[] = {
    {9001, 1}, // metre
    {9002, 0.30480000000000002}, // foot
    {9003, 0.3048006096012192}, // US survey foot
    {9005, 0.30479726540000002}, // Clarke's foot
    {9014, 1.8288}, // fathom
    {9030, 1852}, // nautical mile
    {9031, 1.0000135965000001}, // German legal metre
    {9033, 20.11684023368047}, // US survey chain
    {9034, 0.20116840233680469}, // US survey link
    {9035, 1609.3472186944375}, // US survey mile
    {9036, 1000}, // kilometre
    {9037, 0.9143917962}, // Clarke's yard
    {9038, 20.1166195164}, // Clarke's chain
    {9039, 0.201166195164}, // Clarke's link
    {9040, 0.91439841461602867}, // British yard (Sears 1922)
    {9041, 0.3047994715386762}, // British foot (Sears 1922)
    {9042, 20.116765121552632}, // British chain (Sears 1922)
    {9043, 0.20116765121552629}, // British link (Sears 1922)
    {9050, 0.91439919999999997}, // British yard (Benoit 1895 A)
    {9051, 0.30479973333333332}, // British foot (Benoit 1895 A)
    {9052, 20.116782400000002}, // British chain (Benoit 1895 A)
    {9053, 0.201167824}, // British link (Benoit 1895 A)
    {9060, 0.91439920428981236}, // British yard (Benoit 1895 B)
    {9061, 0.30479973476327077}, // British foot (Benoit 1895 B)
    {9062, 20.116782494375872}, // British chain (Benoit 1895 B)
    {9063, 0.20116782494375871}, // British link (Benoit 1895 B)
    {9070, 0.30480083333333335}, // British foot (1865)
    {9080, 0.30479951024814694}, // Indian foot
    {9081, 0.30479841000000002}, // Indian foot (1937)
    {9082, 0.3047996}, // Indian foot (1962)
    {9083, 0.3047995}, // Indian foot (1975)
    {9084, 0.91439853074444077}, // Indian yard
    {9085, 0.91439523}, // Indian yard (1937)
    {9086, 0.91439879999999996}, // Indian yard (1962)
    {9087, 0.9143985}, // Indian yard (1975)
    {9093, 1609.3440000000001}, // Statute mile
    {9094, 0.30479971018150881}, // Gold Coast foot
    {9095, 0.3048007491}, // British foot (1936)
    {9101, 1}, // radian
    {9102, 0.017453292519943295}, // degree
    {9103, 0.00029088820866572131}, // arc-minute
    {9104, 4.8481368110953598e-06}, // arc-second
    {9105, 0.01570796326794895}, // grad
    {9106, 0.01570796326794895}, // gon
    {9109, 9.9999999999999995e-07}, // microradian
    {9112, 0.00015707963267948949}, // centesimal minute
    {9113, 1.570796326794895e-06}, // centesimal second
    {9114, 0.00098174770424680935}, // mil_6400
    {9122, 0.017453292519943295}, // degree
    {9201, 1}, // unity
    {9202, 9.9999999999999995e-07}, // parts per million
    {9203, 1}, // coefficient
    {9204, 100.58420116840234}, // Bin width 330 US survey feet
    {9205, 50.292100584201172}, // Bin width 165 US survey feet
    {9206, 25.146050292100586}, // Bin width 82.5 US survey feet
    {9207, 37.5}, // Bin width 37.5 metres
    {9208, 25}, // Bin width 25 metres
    {9209, 12.5}, // Bin width 12.5 metres
    {9210, 6.25}, // Bin width 6.25 metres
    {9211, 3.125}, // Bin width 3.125 metres
};

const int kEPSGUnitFactorCount = static_cast<int>(sizeof kEPSGUnitFactors / sizeof kEPSGUnitFactors[0]);

} // namespace Halcyra
