# R glmnet's cv.glmnet on the benchmark's data.
#
# Usage: Rscript cv_glmnet.R DATA_BIN ROWS COLUMNS REPETITIONS
# DATA_BIN holds ROWS rows of COLUMNS features followed by the target, as raw
# native doubles. One cv.glmnet (5 folds, standardized features) per mixing
# value of the same seven that the scikit-learn peer tries, on the same
# folds; the best of them is the fit. Prints the median fit time as
# "seconds <value>" and the number of nonzero weights of the best fit.
suppressPackageStartupMessages(library(glmnet))

arguments <- commandArgs(trailingOnly = TRUE)
path <- arguments[1]
rows <- as.integer(arguments[2])
columns <- as.integer(arguments[3])
repetitions <- as.integer(arguments[4])
connection <- file(path, "rb")
values <- readBin(connection, "double", n = rows * (columns + 1), size = 8)
close(connection)
data <- matrix(values, nrow = rows, ncol = columns + 1, byrow = TRUE)
x <- data[, seq_len(columns), drop = FALSE]
y <- data[, columns + 1]
mixing <- c(0.1, 0.5, 0.7, 0.9, 0.95, 0.99, 1.0)
folds <- rep_len(seq_len(5), rows)

times <- numeric(repetitions)
for (r in seq_len(repetitions)) {
  start <- proc.time()[["elapsed"]]
  fits <- lapply(mixing, function(alpha) cv.glmnet(x, y, alpha = alpha, foldid = folds))
  errors <- vapply(fits, function(f) min(f$cvm), numeric(1))
  best <- fits[[which.min(errors)]]
  times[r] <- proc.time()[["elapsed"]] - start
}
coefficients <- as.numeric(coef(best, s = "lambda.min"))[-1]
cat("seconds", sort(times)[(repetitions %/% 2) + 1], "\n")
cat("nonzero_weights", sum(coefficients != 0), "\n")
