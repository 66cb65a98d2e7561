// placeholder so the empty libraries link; removed by the first real source
namespace kestro { }
