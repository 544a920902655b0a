qelt_bench(heap qelt_host)
