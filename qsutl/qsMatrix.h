// qsMatrix: the host framework's matrix of 8-byte doubles in row-major order.
// This is the project's own stand-in for the host's class.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

class qsMatrix {
 public:
  // No value storage: 0 x 0, data() is nullptr.
  qsMatrix() = default;

  // Owns rows x cols zeros; data() is not null, even for 0 rows or columns.
  qsMatrix(int rows, int cols) : rows_(rows), cols_(cols), owned_(checkedSize(rows, cols)) {
    values_ = storage();
  }

  // Owns a copy of rows x cols values.
  qsMatrix(int rows, int cols, const double* values) : qsMatrix(rows, cols) {
    for (std::size_t i = 0; i < owned_.size(); ++i) owned_[i] = values[i];
  }

  // A matrix that reads and writes the caller's rows x cols values in place;
  // the caller keeps them alive as long as the view and its copies are used.
  static qsMatrix view(int rows, int cols, double* values) {
    checkedSize(rows, cols);
    qsMatrix m;
    m.rows_ = rows;
    m.cols_ = cols;
    m.values_ = values;
    return m;
  }

  qsMatrix(const qsMatrix& other)
      : rows_(other.rows_), cols_(other.cols_), owned_(other.owned_), values_(other.values_) {
    if (other.ownsValues()) values_ = storage();
  }
  qsMatrix(qsMatrix&& other) noexcept { swap(other); }
  qsMatrix& operator=(qsMatrix other) noexcept {
    swap(other);
    return *this;
  }
  ~qsMatrix() = default;

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  double* data() { return values_; }
  const double* data() const { return values_; }
  double& operator()(int row, int col) { return values_[std::size_t(row) * std::size_t(cols_) + std::size_t(col)]; }
  double operator()(int row, int col) const { return values_[std::size_t(row) * std::size_t(cols_) + std::size_t(col)]; }

 private:
  static std::size_t checkedSize(int rows, int cols) {
    if (rows < 0 || cols < 0) throw std::invalid_argument("qsMatrix: negative dimension");
    return std::size_t(rows) * std::size_t(cols);
  }
  bool ownsValues() const { return values_ != nullptr && (values_ == &empty_ || values_ == owned_.data()); }
  // An owned matrix of no values still has storage: the address of empty_.
  double* storage() { return owned_.empty() ? &empty_ : owned_.data(); }
  void swap(qsMatrix& other) noexcept {
    const bool mine = ownsValues();
    const bool theirs = other.ownsValues();
    std::swap(rows_, other.rows_);
    std::swap(cols_, other.cols_);
    owned_.swap(other.owned_);
    std::swap(values_, other.values_);
    if (mine) other.values_ = other.storage();
    if (theirs) values_ = storage();
  }

  int rows_ = 0;
  int cols_ = 0;
  std::vector<double> owned_;
  double* values_ = nullptr;
  double empty_ = 0.0;
};
