qelt_bench(semantics qelt_recomp)
