! Module kts_io: the kts_io writer for Fortran hosts, over the C interface
! (kts_io.h) with iso_c_binding. Fortran 2008.
!
!   use kts_io
!   type(kts_writer) :: w
!   real(c_double) :: u(2, 3)              ! 2 rows, 3 columns
!   call kts_open(w, 'out.kts')
!   call kts_create_subcase(w, 'Load 1')
!   call kts_write(w, 'Displacement', 'Node 1', 'X', u)
!   call kts_close(w)
!
! A rank-2 array is a matrix: values(i, j) is row i, column j. The file
! holds a matrix row by row (the order of a C host's row-major array), so
! kts_write writes values(1, :), then values(2, :), and so on: the same
! bytes a C host writes for the same matrix. A rank-1 array is a column
! (size(values) rows, 1 column), written in its order.
!
! Strings lose their trailing blanks (a name may not be empty afterwards).
! Every subroutine takes an optional integer stat: present, it receives 0
! or a KTS_E_* code of kts_io.h and nothing stops; absent, a failure stops
! the program with the message, as Fortran I/O does. kts_error_message()
! returns the text of the last failure.
module kts_io
  use, intrinsic :: iso_fortran_env, only: error_unit
  use, intrinsic :: iso_c_binding, only: c_ptr, c_null_ptr, c_associated, c_char, c_int, &
                                         c_int64_t, c_size_t, c_double, c_f_pointer
  implicit none
  private

  public :: kts_writer, kts_open, kts_create_subcase, kts_write, kts_close_subcase, kts_close
  public :: kts_error_message, c_double
  public :: KTS_OK, KTS_E_ARGUMENT, KTS_E_RANGE, KTS_E_OPEN, KTS_E_BUSY, KTS_E_NOMEM, &
            KTS_E_WRITE, KTS_E_UNDECLARED, KTS_E_REFUSED, KTS_E_FORMAT, KTS_E_INTERNAL

  ! The codes of kts_io.h.
  integer, parameter :: KTS_OK = 0, KTS_E_ARGUMENT = 1, KTS_E_RANGE = 2, KTS_E_OPEN = 3, &
                        KTS_E_BUSY = 4, KTS_E_NOMEM = 5, KTS_E_WRITE = 6, &
                        KTS_E_UNDECLARED = 7, KTS_E_REFUSED = 8, KTS_E_FORMAT = 9, &
                        KTS_E_INTERNAL = 10

  ! An open writer; default-initialised to none.
  type :: kts_writer
    private
    type(c_ptr) :: handle = c_null_ptr
  end type kts_writer

  interface kts_write
    module procedure kts_write_rank1, kts_write_rank2
  end interface kts_write

  interface
    function c_open_n(path, length) bind(c, name='kts_writer_open_n') result(w)
      import :: c_ptr, c_char, c_size_t
      character(kind=c_char), intent(in) :: path(*)
      integer(c_size_t), value :: length
      type(c_ptr) :: w
    end function c_open_n

    function c_create_subcase_n(w, name, length) bind(c, name='kts_writer_create_subcase_n') &
        result(code)
      import :: c_ptr, c_char, c_size_t, c_int
      type(c_ptr), value :: w
      character(kind=c_char), intent(in) :: name(*)
      integer(c_size_t), value :: length
      integer(c_int) :: code
    end function c_create_subcase_n

    function c_write_n(w, datatype, datatype_length, request, request_length, component, &
                       component_length, values, rows, columns) &
        bind(c, name='kts_writer_write_n') result(code)
      import :: c_ptr, c_char, c_size_t, c_int, c_int64_t, c_double
      type(c_ptr), value :: w
      character(kind=c_char), intent(in) :: datatype(*), request(*), component(*)
      integer(c_size_t), value :: datatype_length, request_length, component_length
      real(c_double), intent(in) :: values(*)
      integer(c_int64_t), value :: rows, columns
      integer(c_int) :: code
    end function c_write_n

    function c_close_subcase(w) bind(c, name='kts_writer_close_subcase') result(code)
      import :: c_ptr, c_int
      type(c_ptr), value :: w
      integer(c_int) :: code
    end function c_close_subcase

    function c_close(w) bind(c, name='kts_writer_close') result(code)
      import :: c_ptr, c_int
      type(c_ptr), value :: w
      integer(c_int) :: code
    end function c_close

    function c_last_error() bind(c, name='kts_last_error') result(text)
      import :: c_ptr
      type(c_ptr) :: text
    end function c_last_error

    function c_last_error_code() bind(c, name='kts_last_error_code') result(code)
      import :: c_int
      integer(c_int) :: code
    end function c_last_error_code

    function c_strlen(text) bind(c, name='strlen') result(length)
      import :: c_ptr, c_size_t
      type(c_ptr), value :: text
      integer(c_size_t) :: length
    end function c_strlen
  end interface

contains

  ! The text of the last failure of the calling thread, '' if none.
  function kts_error_message() result(message)
    character(len=:), allocatable :: message
    type(c_ptr) :: text
    character(kind=c_char), pointer :: chars(:)
    integer :: i, n
    text = c_last_error()
    n = int(c_strlen(text))
    allocate (character(len=n) :: message)
    if (n == 0) return
    call c_f_pointer(text, chars, [n])
    do i = 1, n
      message(i:i) = chars(i)
    end do
  end function kts_error_message

  ! Hands code to stat, or stops with the message when stat is absent.
  subroutine finish(code, stat)
    integer(c_int), intent(in) :: code
    integer, intent(out), optional :: stat
    if (present(stat)) then
      stat = int(code)
    else if (code /= 0) then
      ! Fortran 2008 stops only with a constant code: the message first.
      write (error_unit, '(a)') 'kts_io: ' // kts_error_message()
      error stop 1
    end if
  end subroutine finish

  ! A failure of this module: an unopened writer.
  subroutine not_open(stat)
    integer, intent(out), optional :: stat
    if (present(stat)) then
      stat = KTS_E_ARGUMENT
    else
      write (error_unit, '(a)') 'kts_io: the writer is not open'
      error stop 1
    end if
  end subroutine not_open

  subroutine kts_open(w, path, stat)
    type(kts_writer), intent(inout) :: w
    character(len=*), intent(in) :: path
    integer, intent(out), optional :: stat
    w%handle = c_open_n(path, int(len_trim(path), c_size_t))
    if (c_associated(w%handle)) then
      call finish(0_c_int, stat)
    else
      call finish(c_last_error_code(), stat)
    end if
  end subroutine kts_open

  subroutine kts_create_subcase(w, name, stat)
    type(kts_writer), intent(in) :: w
    character(len=*), intent(in) :: name
    integer, intent(out), optional :: stat
    if (.not. c_associated(w%handle)) then
      call not_open(stat)
      return
    end if
    call finish(c_create_subcase_n(w%handle, name, int(len_trim(name), c_size_t)), stat)
  end subroutine kts_create_subcase

  subroutine write_values(w, datatype, request, component, values, rows, columns, stat)
    type(kts_writer), intent(in) :: w
    character(len=*), intent(in) :: datatype, request, component
    real(c_double), intent(in) :: values(*)
    integer, intent(in) :: rows, columns
    integer, intent(out), optional :: stat
    if (.not. c_associated(w%handle)) then
      call not_open(stat)
      return
    end if
    call finish(c_write_n(w%handle, datatype, int(len_trim(datatype), c_size_t), &
                          request, int(len_trim(request), c_size_t), &
                          component, int(len_trim(component), c_size_t), &
                          values, int(rows, c_int64_t), int(columns, c_int64_t)), stat)
  end subroutine write_values

  ! A column of size(values) rows.
  subroutine kts_write_rank1(w, datatype, request, component, values, stat)
    type(kts_writer), intent(in) :: w
    character(len=*), intent(in) :: datatype, request, component
    real(c_double), intent(in), contiguous :: values(:)
    integer, intent(out), optional :: stat
    call write_values(w, datatype, request, component, values, size(values), 1, stat)
  end subroutine kts_write_rank1

  ! A matrix of size(values, 1) rows and size(values, 2) columns, written
  ! row by row: the transpose is the row-major order in memory.
  subroutine kts_write_rank2(w, datatype, request, component, values, stat)
    type(kts_writer), intent(in) :: w
    character(len=*), intent(in) :: datatype, request, component
    real(c_double), intent(in) :: values(:, :)
    integer, intent(out), optional :: stat
    real(c_double), allocatable :: rows(:, :)
    allocate (rows(size(values, 2), size(values, 1)))
    rows(:, :) = transpose(values)
    call write_values(w, datatype, request, component, rows, size(values, 1), &
                      size(values, 2), stat)
  end subroutine kts_write_rank2

  subroutine kts_close_subcase(w, stat)
    type(kts_writer), intent(in) :: w
    integer, intent(out), optional :: stat
    if (.not. c_associated(w%handle)) then
      call not_open(stat)
      return
    end if
    call finish(c_close_subcase(w%handle), stat)
  end subroutine kts_close_subcase

  ! Writes what is pending and closes the file; w is no longer open, also
  ! after a failure. Closing a writer that is not open does nothing.
  subroutine kts_close(w, stat)
    type(kts_writer), intent(inout) :: w
    integer, intent(out), optional :: stat
    integer(c_int) :: code
    code = c_close(w%handle)
    w%handle = c_null_ptr
    call finish(code, stat)
  end subroutine kts_close

end module kts_io
