# R's brglm2 bias-reduced logistic fit (Firth's mean bias reduction) on the
# benchmark's data.
#
# Usage: Rscript brglm2_logistic.R DATA_CSV REPETITIONS
# Prints the median fit time as "seconds <value>" and the coefficients of the
# last fit as "w<j> <value>", j from 0.
suppressMessages(library(brglm2))
arguments <- commandArgs(trailingOnly = TRUE)
d <- as.matrix(read.csv(arguments[1], header = FALSE))
repetitions <- as.integer(arguments[2])
p <- ncol(d) - 1
X <- d[, 1:p]
y <- d[, p + 1]
t <- numeric(repetitions)
for (k in seq_along(t)) {
  t[k] <- system.time(f <- glm(y ~ X - 1, family = binomial("logit"), method = "brglmFit",
                               type = "AS_mean"))[["elapsed"]]
}
cat("seconds", median(t), "\n")
for (j in 1:p) cat(paste0("w", j - 1), format(coef(f)[[j]], digits = 17), "\n")
